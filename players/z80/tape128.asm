; tape128.asm - the code block of the tape that trackpack -tap writes: it
; plays a tune through player128.asm, from its loop frame again after its
; end until a key is pressed, or once, and returns to BASIC.
;
; Assembles with pasmo at 8000h, where the tape's BASIC loader loads it
; (CLEAR 32767, then LOAD "" CODE) and starts it (RANDOMIZE USR 32768).
; trackpack appends the tune's 14 tracks to this image and fills three of
; player128.asm's variables in it: tune_tracks (each track's address and
; size), tune_block_space (where the streams' blocks start, after the
; tracks) and tune_loop (the loop frame, or 0FFFFh to play once).
;
; Memory, from 8000h: this code, the tracks, the streams' blocks; then the
; IM 2 handler at IM2_HANDLER (2 bytes) and its vector table of 257 bytes
; from IM2_TABLE. The UDGs of a 48K (from 0FF58h) and the system's
; stack, below 8000h, stay as they are. With IM 2, no routine of the ROM
; runs while the tune plays: each interrupt only wakes the player's HALT.
;
; It runs on a 128K, and on a 48K with a sound chip at the 128's ports
; (0FFFDh, 0BFFDh). A key pressed while it plays (after every key was up,
; so that the Enter of RUN does not count) ends the tune. At the end the
; chip is silent (the three volumes 0), IM 1 and I as the ROM keeps them
; are back, with interrupts off while they are put back, and USR returns
; 0, or 1 when a track was refused.

IM2_TABLE       EQU 0FE00h      ; 257 bytes of IM2_PAGE: any byte on the bus leads to the handler
IM2_PAGE        EQU 0FDh
IM2_HANDLER     EQU 0FDFDh      ; IM2_PAGE * 257: EI, RET
ROM_I           EQU 3Fh         ; the ROM's I register

        org 8000h

tape_start:
        di
        ld hl,IM2_TABLE
        ld de,IM2_TABLE + 1
        ld bc,256
        ld (hl),IM2_PAGE
        ldir
        ld hl,0C9FBh            ; EI (0FBh), then RET (0C9h)
        ld (IM2_HANDLER),hl
        ld a,IM2_TABLE / 256
        ld i,a
        im 2
        ld a,1
        ld (tune_until_key),a
        call play_tune          ; enables interrupts, returns with them enabled
        ld bc,0
        jr nc,tape_done
        inc c                   ; a track was refused
tape_done:
        di
        ld a,ROM_I
        ld i,a
tape_rom_i:                     ; an interrupt here would find the ROM's I with IM 2
        im 1
        ei
        ret                     ; to BASIC, BC = USR's value

        include "player128.asm"
tape_end:
