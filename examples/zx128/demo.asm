; demo.asm - a ZX Spectrum 128 program of your own that keeps its main
; loop and plays a tune packed by trackpack -tune from its interrupt, a
; frame each, through tune_start and tune_frame:
;
;   trackpack -tune song.ym song
;   pasmo --tapbas -I song -I /usr/share/tonvex/players/z80 demo.asm demo.tap
;
; (in the source tree, -I players/z80). Its main loop only turns the
; border's colour each frame, in the place of a demo's own work. It plays
; the tune once and returns to BASIC: USR gives 0, or 1 where it could not
; play.
;
; The player's labels and this program's share one name space (pasmo has
; no local labels across an include): this program's own start with demo_.

IM2_TABLE       EQU 0FE00h      ; 257 bytes of IM2_PAGE: whatever byte the bus holds
IM2_PAGE        EQU 0FDh
IM2_JUMP        EQU 0FDFDh      ; IM2_PAGE * 257: a JP to the frame's handler
ROM_I           EQU 3Fh         ; the I register as BASIC keeps it

        org 8000h

start:
        di
        ; The tune into the player's table, and the streams' blocks after
        ; everything else, as in player.asm.
        ld hl,tune_table
        ld de,tune_tracks
        ld bc,14 * 4
        ldir
        ld hl,blocks
        ld (tune_block_space),hl
        ; Every stream set up before the first frame; it needs no
        ; interrupts. Carry: a track or the blocks' place is refused.
        call tune_start
        jr c,demo_refused
        ; An IM 2 table of its own, so that no ROM routine runs at the
        ; interrupt: every vector leads to IM2_JUMP, and from there to
        ; demo_frame.
        ld hl,IM2_TABLE
        ld de,IM2_TABLE + 1
        ld bc,256
        ld (hl),IM2_PAGE
        ldir
        ld a,0C3h               ; JP
        ld (IM2_JUMP),a
        ld hl,demo_frame
        ld (IM2_JUMP + 1),hl
        ld a,IM2_TABLE / 256
        ld i,a
        im 2
        ei

demo_main:
        halt                    ; a frame's start: the handler has played it
        ld a,(demo_ended)
        or a
        jr nz,demo_finish
        ld a,(demo_border)      ; the demo's own work
        inc a
        and 7
        ld (demo_border),a
        out (0FEh),a
        jr demo_main

demo_finish:
        di
        call tune_silence       ; the three volumes to 0
        ld a,ROM_I              ; BASIC's I and IM back, with interrupts off
        ld i,a
        im 1
        ei
        ld bc,0                 ; USR's value: the tune was played
        ld a,(demo_ended)
        cp 2
        jr nz,done
demo_refused:
        ld bc,1                 ; 1: it could not play
done:
        ret

; The interrupt: one frame. tune_frame changes AF, BC, DE and HL and keeps
; the others, so an interrupt handler saves those four. Carry set: the
; tune has ended (A = TRK_END) or a track is refused there (A = TRK_ERROR).
demo_frame:
        push af
        push bc
        push de
        push hl
        call tune_frame
        jr nc,demo_played
        cp TRK_END
        ld a,1                  ; ended
        jr z,demo_noted
        inc a                   ; 2: refused
demo_noted:
        ld (demo_ended),a
demo_played:
        pop hl
        pop de
        pop bc
        pop af
        ei
        reti

demo_ended:
        defb 0                  ; 1 when the tune has ended, 2 when a track was refused
demo_border:
        defb 0

        include "player128.asm"
        include "tune.asm"
blocks:                         ; the streams' blocks from here up

        end start
