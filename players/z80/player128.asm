; player128.asm - plays a tune of 14 packed tracks, one per register, on
; the ZX Spectrum 128's sound chip, one frame per interrupt.
;
; Assembles with pasmo. It has no ORG of its own: include it in a program
; (after the program's ORG), or assemble it behind a one-line ORG of your
; own. It may sit anywhere in RAM, but not in ROM: its variables
; (play_status, tune_tracks, tune_stream_blocks, tune_block_space) are in
; its own image, and the streams' blocks follow it from tune_blocks on
; unless tune_block_space says otherwise.
;
; Fill tune_tracks with the address and the size of each register's track
; (register 0 first; trackpack -tune writes such a table, tune_table, in
; tune.asm), then call play_tune: it starts every stream before the music
; starts, then waits for each interrupt and writes one byte of each stream
; to the chip. It returns when the tune ends, with carry set if a track was
; refused, and with interrupts enabled.
;
; Interrupts: it waits with HALT, so it expects them enabled and answered,
; either IM 1 with a handler at 0038h that returns with EI (the ROM's), or
; an IM 2 table of its own, as the tape that trackpack -tap writes sets up
; (tape128.asm), so that nothing of the ROM runs while the tune plays.
;
; The chip's ports: 0FFFDh selects a register, 0BFFDh writes it.
; Registers 0 to 12 are written every frame; register 13 (the envelope's
; shape) only when its byte is not 0FFh, since writing it restarts the
; envelope and a YM register dump marks a frame without a write to it so.
; When the tune has ended it sets the three volumes to 0, at the interrupt
; after its last frame: that write is one frame more than the tune has.
;
; Time: each frame takes the bytes in one pass over the streams, from the
; first interrupt on; what a stream costs is in trkstream.asm. IY is kept
; for the ROM's interrupt routine.

AY_SELECT       EQU 0FFFDh
AY_WRITE_HIGH   EQU 0BFh        ; high byte of 0BFFDh, the low byte being 0FDh's
STREAMS         EQU 14
ENVELOPE_SHAPE  EQU 13
NOT_WRITTEN     EQU 0FFh

play_tune:
        ; Each stream's block, one after another from tune_block_space.
        ld hl,tune_tracks
        ld de,(tune_block_space)
        ld ix,tune_stream_blocks
        ld b,STREAMS
start_stream:
        push bc
        ld (ix+0),e
        ld (ix+1),d
        ld c,(hl)
        inc hl
        ld b,(hl)
        inc hl
        push bc                 ; the track's address
        ld c,(hl)
        inc hl
        ld b,(hl)
        inc hl
        ex (sp),hl              ; HL = the track, (SP) = the table's next row
        call trk_init           ; DE = the next block
        pop hl
        pop bc
        ret c                   ; refused
        inc ix
        inc ix
        djnz start_stream
        ei
next_frame:
        halt
        call play_frame
        jr nc,next_frame
        ; Silence: the three volumes to 0.
        ld e,8
silence:
        ld bc,AY_SELECT
        out (c),e
        ld b,AY_WRITE_HIGH
        xor a
        out (c),a
        inc e
        ld a,e
        cp 11
        jr nz,silence
        ; Carry from the stream that ended: its status says why.
        ld a,(play_status)
        cp TRK_END
        ret z
        scf
        ret

; One byte of a stream to the chip, unrolled for each register.
PLAY_REGISTER   MACRO register
        ld hl,(tune_stream_blocks + 2 * register)
        call trk_next
        jp c,frame_ended
        IF register = ENVELOPE_SHAPE
        cp NOT_WRITTEN
        ret z
        ENDIF
        ld bc,AY_SELECT
        ld e,register
        out (c),e
        ld b,AY_WRITE_HIGH
        out (c),a
        ENDM

; One byte of each stream to the chip; carry set when a stream has ended.
play_frame:
        PLAY_REGISTER 0
        PLAY_REGISTER 1
        PLAY_REGISTER 2
        PLAY_REGISTER 3
        PLAY_REGISTER 4
        PLAY_REGISTER 5
        PLAY_REGISTER 6
        PLAY_REGISTER 7
        PLAY_REGISTER 8
        PLAY_REGISTER 9
        PLAY_REGISTER 10
        PLAY_REGISTER 11
        PLAY_REGISTER 12
        PLAY_REGISTER 13
        or a
        ret
frame_ended:
        ld (play_status),a
        scf
        ret

play_status:    DEFB 0
tune_tracks:    DEFS STREAMS * 4        ; address and size of each register's track
tune_stream_blocks:  DEFS STREAMS * 2        ; where each stream's block starts
tune_block_space:    DEFW tune_blocks        ; where the first block starts, the others after it

        include "trkstream.asm"

; The streams' blocks, from here on: at most STREAMS * TRK_BLOCK_MAX bytes,
; about 4 bytes an entry and 8 a phrase each for tracks made by trackpack.
tune_blocks:
