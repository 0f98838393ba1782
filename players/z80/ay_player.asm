; ay_player.asm - the Z80 program in the .ay files that trackpack -ay and
; -ay-cpc write: the format's INIT and INTERRUPT around player128.asm's
; tune_start and tune_frame, with the tune's 14 tracks after it.
;
; Assembles with pasmo at AY_LOAD (4000h), the one block of the file. The
; machine is player128.asm's PSG_MACHINE, set by the program that includes
; this file (ZX Spectrum 128 where none is set). trackpack fills three of
; player128.asm's variables in the image: tune_tracks (each track's
; address and size), tune_block_space (where the streams' blocks start,
; after the tracks) and tune_loop (the frame the tune goes on from after
; its last).
;
; Memory, from 4000h: this code, the tracks, the streams' blocks; the
; stack at the top of memory (the file's stack pointer is 0, so that the
; first push writes 0FFFFh), AY_STACK_ROOM bytes of it at most. Below
; 4000h the player's own bytes stay as the format leaves them.
;
; The player calls ay_init once with interrupts off, then ay_interrupt
; after each interrupt (50 a second). The tune plays forever: at its end
; tune_frame goes on from the loop frame. Where a track is refused, the
; chip is silenced and nothing more is played.

AY_LOAD         EQU 4000h
AY_STACK_ROOM   EQU 256             ; bytes below the top of memory

        org AY_LOAD

ay_init:
        call tune_start
        sbc a,a                     ; 0FFh where refused
        ld (ay_stopped),a
        ret nc
        jr ay_silence

ay_interrupt:
        ld a,(ay_stopped)
        or a
        ret nz
        call tune_frame
        ret nc
        ld a,0FFh                   ; refused, or a tune that plays once has ended
        ld (ay_stopped),a
ay_silence:
        jp tune_silence

ay_stopped:     DEFB 0

        include "player128.asm"
ay_end:
