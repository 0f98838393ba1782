; player128.asm - plays a tune of 14 packed tracks, one per register, on
; the ZX Spectrum 128's sound chip, one frame per interrupt.
;
; Assembles with pasmo. It has no ORG of its own: include it in a program
; (after the program's ORG), or assemble it behind a one-line ORG of your
; own. It may sit anywhere in RAM, but not in ROM: its variables
; (play_status, tune_tracks, tune_stream_blocks, tune_block_space) are in
; its own image, play_tune writes each stream's block address into
; play_frame's code before the music starts (so that a phrase's byte
; needs no table lookup), and the streams' blocks follow it from
; tune_blocks on unless tune_block_space says otherwise.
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
; first interrupt on, taking the bytes of byte runs and phrases itself
; (it knows trkstream.asm's TS_FCB, TS_VAL, TS_FCP and TS_PPTR) and
; calling trk_refill where a stream's chunk is spent. Then trk_ahead reads
; the next runs of the streams that will need one, within a budget, so
; that run starts that fall in one frame are mostly read in the frames
; before (see play_frame). On the examples a frame takes 3.3 % to 4.1 %
; of the 70,908 T of a Spectrum 128 frame on average and at most 15 %,
; the port writes included. RAM: 3 bytes besides the tables below; a run
; read ahead waits in its stream's state, which needs no more room for
; it. IY is kept for the ROM's interrupt routine.

AY_SELECT       EQU 0FFFDh
AY_SELECT_HIGH  EQU 0FFh        ; high byte of 0FFFDh
AY_WRITE_HIGH   EQU 0BFh        ; high byte of 0BFFDh, the low byte being 0FDh's
STREAMS         EQU 14
ENVELOPE_SHAPE  EQU 13
NOT_WRITTEN     EQU 0FFh
AHEAD_BUDGET    EQU 16          ; trk_ahead's steps in a frame (see play_frame)
; Where in each register's PLAY_REGISTER (below) the block's addresses
; go: the operands of its three loads and stores, at the same offsets in
; every register's copy. Defined before play_tune uses them, so that the
; assembler's second pass has them from the labels' first.
PATCH_FCP       EQU patch_fcp_at + 1 - play_patched
PATCH_PPTR_IN   EQU patch_pptr_in_at + 1 - play_patched
PATCH_PPTR_OUT  EQU patch_pptr_out_at + 1 - play_patched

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
        ; Each stream's block address into its part of play_frame.
        ld hl,tune_stream_blocks
        ld ix,play_patched
        ld b,STREAMS
patch_stream:
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        inc de
        inc de                  ; TS_FCP
        ld (ix+PATCH_FCP),e
        ld (ix+PATCH_FCP+1),d
        inc de                  ; TS_PPTR
        ld (ix+PATCH_PPTR_IN),e
        ld (ix+PATCH_PPTR_IN+1),d
        ld (ix+PATCH_PPTR_OUT),e
        ld (ix+PATCH_PPTR_OUT+1),d
        ld de,play_patched_1 - play_patched
        add ix,de
        djnz patch_stream
        ; Each stream's next chunk or run set up before the music.
        ld hl,0
        ld (ahead_wanted),hl
        ld hl,tune_stream_blocks
        ld b,STREAMS
first_ahead:
        push bc
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        push hl
        ex de,hl
        call trk_ahead
        pop hl
        pop bc
        djnz first_ahead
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

; One byte of a stream to the chip, unrolled for each register; C holds
; the low byte of both ports, D the select port's high byte, E the
; register. A phrase's byte (TS_FCP counts it, TS_PPTR points at it) is
; taken here, as trk_next would take it, through the stream's block
; address, which play_tune writes into the three loads and stores below
; (PATCH_FCP, PATCH_PPTR_IN, PATCH_PPTR_OUT); the rest is in
; TAKE_REGISTER below, out of the way of this path. Phrase bytes come
; first, since most of a tune's bytes are in phrases.
PLAY_REGISTER   MACRO register, not_phrase, taken
        IF register = 0
patch_fcp_at:
        ENDIF
        ld hl,TS_FCP            ; the block + TS_FCP
        dec (hl)
        jp m,not_phrase
        IF register = 0
patch_pptr_in_at:
        ENDIF
        ld hl,(TS_PPTR)         ; the block + TS_PPTR
        ld a,(hl)
        inc hl
        IF register = 0
patch_pptr_out_at:
        ENDIF
        ld (TS_PPTR),hl         ; the block + TS_PPTR
taken:
        IF register = ENVELOPE_SHAPE
        cp NOT_WRITTEN
        jr z,registers_done
        ENDIF
        ld b,d
        out (c),e
        ld b,AY_WRITE_HIGH
        out (c),a
        inc e
        ENDM

; A byte of a byte run (TS_FCB counts it, and TS_VAL holds the byte), with
; TS_FCP put back to 0; else, with both counts spent, trk_refill (trk_next's
; own way on from there) goes on to the run read ahead, or sets up the
; next chunk, repetition or run itself. Where it says that trk_ahead has
; work, the stream is marked in ahead_wanted; where it had to read a run
; itself, the frame's budget for trk_ahead loses what a run costs.
TAKE_REGISTER   MACRO register, not_phrase, taken
        LOCAL not_run
not_phrase:
        inc (hl)                ; TS_FCP
        dec hl
        dec hl
        dec (hl)                ; TS_FCB
        jp m,not_run
        inc hl
        ld a,(hl)               ; TS_VAL
        jp taken
not_run:
        call trk_refill         ; HL = the block
        jp c,frame_ended
        ld hl,ahead_budget
        dec (hl)
        ld c,AY_SELECT & 0FFh
        ld de,AY_SELECT_HIGH * 256 + register
        bit 1,b
        call nz,read_here
        bit 0,b
        jp z,taken
        ld hl,ahead_wanted + register / 8
        set register & 7,(hl)
        jp taken
        ENDM

; One byte of each stream to the chip; carry set when a stream has ended.
; Then, with the frame's writes done, trk_ahead reads the next run of the
; streams marked in ahead_wanted, lowest register first, within a budget
; of AHEAD_BUDGET steps: a run read ahead takes AHEAD_RUN, a call that
; finds the track's end AHEAD_STOP and one with nothing to do AHEAD_NONE
; (so that streams that end together are served over several frames),
; each stream that went on to a new chunk or repetition in this frame a
; step, and each run the frame had to read itself AHEAD_RUN more. So the
; run starts of many streams that fall in one frame cost little there,
; and frames that have time do the reading.
play_frame:
        ld a,AHEAD_BUDGET
        ld (ahead_budget),a
        ld bc,AY_SELECT
        ld de,AY_SELECT_HIGH * 256
play_patched:
        PLAY_REGISTER 0, not_run_0, taken_0
play_patched_1:
        PLAY_REGISTER 1, not_run_1, taken_1
        PLAY_REGISTER 2, not_run_2, taken_2
        PLAY_REGISTER 3, not_run_3, taken_3
        PLAY_REGISTER 4, not_run_4, taken_4
        PLAY_REGISTER 5, not_run_5, taken_5
        PLAY_REGISTER 6, not_run_6, taken_6
        PLAY_REGISTER 7, not_run_7, taken_7
        PLAY_REGISTER 8, not_run_8, taken_8
        PLAY_REGISTER 9, not_run_9, taken_9
        PLAY_REGISTER 10, not_run_10, taken_10
        PLAY_REGISTER 11, not_run_11, taken_11
        PLAY_REGISTER 12, not_run_12, taken_12
        PLAY_REGISTER 13, not_run_13, taken_13
registers_done:
play_patched_end:
        ld hl,(ahead_wanted)
        ld a,h
        or l
        ret z                   ; carry clear: none wanted
        ld a,(ahead_budget)
        or a                    ; carry clear
        ret z                   ; no budget left
        ret m
        ; The lowest register wanted: E = its number, its bit cleared.
        ld hl,ahead_wanted
        ld e,0
        ld a,(hl)
        or a
        jr nz,find_wanted
        inc hl
        ld e,8
        ld a,(hl)
find_wanted:
        ld c,a
        dec a
        and c
        ld (hl),a
        ld a,c
wanted_bit:
        rra
        jr c,wanted_found
        inc e
        jr wanted_bit
wanted_found:
        ld d,0
        ld hl,tune_stream_blocks
        add hl,de
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        call trk_ahead          ; A = the steps it took
        ld hl,ahead_budget
        neg
        add a,(hl)
        ld (hl),a
        jr registers_done
frame_ended:
        ld (play_status),a
        scf
        ret

; A run that trk_refill had to read: the frame's budget loses its cost.
; HL = ahead_budget; keeps A.
read_here:
        push af
        ld a,(hl)
        sub AHEAD_RUN
        ld (hl),a
        pop af
        ret

        TAKE_REGISTER 0, not_run_0, taken_0
        TAKE_REGISTER 1, not_run_1, taken_1
        TAKE_REGISTER 2, not_run_2, taken_2
        TAKE_REGISTER 3, not_run_3, taken_3
        TAKE_REGISTER 4, not_run_4, taken_4
        TAKE_REGISTER 5, not_run_5, taken_5
        TAKE_REGISTER 6, not_run_6, taken_6
        TAKE_REGISTER 7, not_run_7, taken_7
        TAKE_REGISTER 8, not_run_8, taken_8
        TAKE_REGISTER 9, not_run_9, taken_9
        TAKE_REGISTER 10, not_run_10, taken_10
        TAKE_REGISTER 11, not_run_11, taken_11
        TAKE_REGISTER 12, not_run_12, taken_12
        TAKE_REGISTER 13, not_run_13, taken_13

play_status:    DEFB 0
ahead_wanted:   DEFW 0                  ; bit N: register N's stream wants trk_ahead
ahead_budget:   DEFB 0                  ; the frame's steps left for trk_ahead
tune_tracks:    DEFS STREAMS * 4        ; address and size of each register's track
tune_stream_blocks:  DEFS STREAMS * 2        ; where each stream's block starts
tune_block_space:    DEFW tune_blocks        ; where the first block starts, the others after it

        include "trkstream.asm"

; The streams' blocks, from here on: at most STREAMS * TRK_BLOCK_MAX bytes,
; about 4 bytes an entry and 8 a phrase each for tracks made by trackpack.
tune_blocks:
