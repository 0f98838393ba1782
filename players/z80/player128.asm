; player128.asm - plays a tune of 14 packed tracks, one per register of
; the sound chip, one frame per call, on a ZX Spectrum 128, an Amstrad CPC
; or an MSX.
;
; Assembles with pasmo. It has no ORG of its own: include it in a program,
; after the program's ORG. It must sit in RAM: its variables are in its
; own image, and tune_start writes each stream's block address into
; tune_frame's code, so that a phrase's byte needs no table lookup.
;
; The machine is chosen before the include (the ZX Spectrum 128 where
; PSG_MACHINE is not set):
;   PSG_MACHINE EQU PSG_ZX128   0FFFDh selects a register, 0BFFDh writes it
;   PSG_MACHINE EQU PSG_CPC     through the PPI: the register's number and
;                               then its value on port 0F4xxh, each latched
;                               by 0C0h (select) or 080h (write) on port
;                               0F6xxh and let go with 000h
;   PSG_MACHINE EQU PSG_MSX     port 0A0h selects a register, 0A1h writes it
; On the CPC and the MSX interrupts are off while a register is written,
; and afterwards as they were when tune_frame was called. On the ZX 128
; they are left as they are, so call tune_frame where no interrupt routine
; that selects a register of the chip can come between a select and its
; write: from the interrupt handler, or right after HALT.
;
; What the program fills in, in this image, before tune_start:
;   tune_tracks       14 rows of a track's address and size (2 + 2 bytes),
;                     register 0 first; trackpack -tune writes such a
;                     table, tune_table, in tune.asm
;   tune_block_space  the RAM where the streams' blocks go, clear of the
;                     tracks and of this image. There is no default: 0, as
;                     assembled, is refused, so that the blocks cannot land
;                     on a tune that follows the player.
;   tune_loop         the frame to go on from after the last one (tune.asm
;                     gives TUNE_LOOP for it); 0FFFFh, as assembled, plays
;                     the tune once; a frame at or past the end means the
;                     start
;   tune_until_key    for play_tune: not 0, a key pressed after every key
;                     was up ends the tune (the ZX 128 and the MSX; the
;                     CPC's keyboard is not read). 0 as assembled.
;
; tune_start   sets up the 14 streams, each stream's block after the one
;              before from tune_block_space, and reads each one's first run.
;   out:       carry clear: ready for tune_frame
;              carry set: A = TRK_ERROR, a track is refused (where decode
;              refuses it), or TUNE_LAYOUT: tune_block_space is 0, or a
;              block would lie over a track, over this image or past
;              0FFFFh (a block's state is checked before it is written, its
;              tables after, so a track that they reach may be spoilt).
;              No register of the chip is written; on the ZX 128 register 7
;              is selected and read, for its bits 6 and 7.
;   Needs no interrupts. Changes AF, BC, DE, HL and IX.
;
; tune_frame   writes one frame: registers 0 to 13 in order, except that
;              a register that a byte run holds is written only at its
;              chunks' first bytes (the chip holds the rest; in the first
;              frame and where the loop goes back, every register is
;              written), each masked to the chip's widths (tone coarse 4 bits, noise 5, volumes 5,
;              envelope shape 4), register 7's bits 6 and 7 (the direction
;              of the chip's I/O ports) as the machine needs them (on the
;              ZX 128 as tune_start read them from the chip, where they
;              serve the serial and keypad lines; on the CPC both 0, port A
;              reading the keyboard; on the MSX bit 7 set and bit 6 clear),
;              and register 13 only where its byte is not 0FFh (writing it
;              restarts the envelope). Call it once a frame after
;              tune_start: from an interrupt handler, from a hook, or after
;              HALT. After the last frame it goes on from tune_loop, at no
;              cost in track bytes: when the loop frame is first reached,
;              each stream's state is kept (TUNE_SAVE_SIZE bytes after its
;              block), and at the end it is put back.
;   out:       carry clear: a frame written
;              carry set: A = TRK_END, a tune played once has ended (the
;              call after its last frame writes nothing), or TRK_ERROR,
;              a track is refused there; every later call gives the same.
;              Before tune_start, or after it refused the tune, it writes
;              nothing and gives what tune_start gave (TUNE_LAYOUT before).
;   Changes AF, BC, DE and HL; keeps IX, IY and the alternate registers
;   (a caller from an interrupt saves the four it changes).
;
; tune_silence sets the three volumes to 0. Changes AF, BC and DE.
;
; play_tune    tune_start, then HALT and tune_frame frame after frame, then
;              tune_silence. It waits with HALT, so it needs interrupts
;              answered: IM 1 with a handler at 0038h that returns with EI
;              (the ROM's), or an IM 2 table of the program's own, as the
;              tape that trackpack -tap writes sets up (tape128.asm). It
;              enables them, and returns with them enabled.
;   out:       carry clear: the tune ended (A = TRK_END), or a key was
;              pressed (A = 0)
;              carry set: A = TRK_ERROR or TUNE_LAYOUT, as above
;   Changes AF, BC, DE, HL and IX; keeps IY (the ROM's interrupt routine
;   needs it).
;
; RAM: this image, variables included; from tune_block_space, for each
; stream its block as trk_init lays it out (TRK_STATE_SIZE bytes of state,
; then its tables: about 4 bytes an entry and 8 a phrase for a track made
; by trackpack, TRK_BLOCK_MAX at most), then TUNE_SAVE_SIZE bytes for its
; state at the loop frame. The stack: at most 24 bytes besides the
; return address.
;
; Time: each frame takes a byte of each stream in one pass, taking the
; bytes of byte runs and phrases itself (it knows trkstream.asm's TS_FCB,
; TS_VAL, TS_FCP and TS_PPTR) and calling trk_refill where a stream's
; chunk is spent. Then fast_ahead (trkahead.asm, a faster reader of the
; same runs) reads the next runs of the streams that will need one, within
; a budget, so that run starts that fall in one frame are mostly read in
; the frames before (see play_frame). A frame, from the interrupt to the
; HALT of play_tune with the port writes, takes about 1,850 to 2,350 T on
; average on the examples and at most about 12,200 T; on real tunes 2,400
; to 5,000 T on average and 11,000 to 14,000 T at worst, where several
; streams start runs or chunks together (of the 70,908 T of a Spectrum
; 128 frame). Looping, the streams' states are kept (about 5,000 T) in
; the frame before the loop frame is first reached, and put back (about
; 5,000 T) in the tune's last frame or in the loop frame, whichever read
; less ahead when it was last played; the loop frame then writes the
; registers the chip must hold again (about 1,000 T more).

tune_image:
PSG_ZX128       EQU 1
PSG_CPC         EQU 2
PSG_MSX         EQU 3
        IF NOT DEFINED PSG_MACHINE
PSG_MACHINE     EQU PSG_ZX128
        ENDIF

TUNE_LAYOUT     EQU 3           ; tune_start: the blocks' place is refused
TUNE_SAVE_SIZE  EQU 19          ; bytes after each block: its state at the loop frame,
                                ; trkstream.asm's TRK_SAVED_SIZE (REPT needs it in the
                                ; first pass; the tests hold the two equal)
TUNE_ONCE       EQU 0FFFFh      ; tune_loop: play once
MARK_NONE       EQU 0           ; frame_mark: the end, nothing readied
MARK_KEPT       EQU 1           ; the loop frame's states kept: play it
MARK_BACK       EQU 2           ; the states put back: write the held registers, play the loop frame
MARK_GO_BACK    EQU 3           ; the states still to put back, then as MARK_BACK

STREAMS         EQU 14
MIXER           EQU 7
ENVELOPE_SHAPE  EQU 13
NOT_WRITTEN     EQU 0FFh
PORT_BITS_MASK  EQU 0C0h        ; register 7: the I/O ports' directions
AHEAD_BUDGET    EQU 16          ; trk_ahead's steps in a frame (see play_frame)

; The machines' ports. Every machine's constants and routines are in
; every image, and where the code differs by machine each choice takes the
; same bytes: the program may set PSG_MACHINE from the names above, which
; the assembler's first pass does not know yet, so that pass may take
; another choice than the second, and must place every label where the
; second does.
AY_SELECT       EQU 0FFFDh      ; ZX 128
AY_SELECT_HIGH  EQU 0FFh        ; high byte of 0FFFDh
AY_WRITE_HIGH   EQU 0BFh        ; high byte of 0BFFDh, the low byte being 0FDh's
AY_PORT_LOW     EQU 0FDh
ZX_KEY_PORT     EQU 0FEh        ; every half-row of keys with a high byte of 0
ZX_KEY_BITS     EQU 1Fh         ; 0 where a key is down
PPI_A_HIGH      EQU 0F4h        ; CPC: PPI port A, the chip's data lines
PPI_C_HIGH      EQU 0F6h        ; PPI port C: bits 7 and 6 drive the chip's BDIR and BC1
CPC_SELECT      EQU 0C0h
CPC_WRITE       EQU 080h
CPC_LET_GO      EQU 000h
CPC_PORT_BITS   EQU 00h         ; register 7: port A is the keyboard's input
MSX_SELECT      EQU 0A0h        ; MSX
MSX_WRITE       EQU 0A1h
MSX_KEY_ROW     EQU 0AAh        ; PPI port C: bits 0 to 3 the keyboard's row
MSX_KEY_READ    EQU 0A9h        ; PPI port B: the row's keys, 0 where down
MSX_KEY_ROWS    EQU 11
MSX_PORT_BITS   EQU 80h         ; register 7: port A in (joysticks), port B out

; Where in each register's PLAY_REGISTER (below) the block's addresses
; go: the operands of its three loads and stores, at the same offsets in
; every register's copy. Defined before tune_start uses them, so that the
; assembler's second pass has them from the labels' first.
PATCH_FCP       EQU patch_fcp_at + 1 - play_patched
PATCH_PPTR_IN   EQU patch_pptr_in_at + 1 - play_patched
PATCH_PPTR_OUT  EQU patch_pptr_out_at + 1 - play_patched

; A register's write, E = the register, A = its value. On the ZX 128 C
; holds the low byte of both ports and D the select port's high byte, and
; B changes; elsewhere psg_write_cpc or psg_write_msx changes BC. 7 bytes
; each way.
PSG_OUT         MACRO
        IF PSG_MACHINE = PSG_ZX128
        ld b,d
        out (c),e
        ld b,AY_WRITE_HIGH
        out (c),a
        ELSE
        IF PSG_MACHINE = PSG_CPC
        call psg_write_cpc
        ELSE
        call psg_write_msx
        ENDIF
        jr $ + 4
        DEFS 2
        ENDIF
        ENDM

; The registers' setting for PSG_OUT: E = the register, and on the ZX
; 128 C and D. Keeps B. 5 bytes each way.
PSG_PORTS       MACRO register
        IF PSG_MACHINE = PSG_ZX128
        ld c,AY_PORT_LOW
        ld de,AY_SELECT_HIGH * 256 + register
        ELSE
        ld c,0
        ld de,register
        ENDIF
        ENDM

; On the CPC and the MSX: whether psg_write turns interrupts back on, as
; they are now. Changes AF. 11 bytes each way.
PSG_INTERRUPTS  MACRO
        LOCAL ints_set, ints_done
        IF PSG_MACHINE = PSG_ZX128
        jr ints_done
        DEFS 9
        ELSE
        ld a,i                  ; P/V = IFF2
        ld a,0FBh               ; EI
        jp pe,ints_set
        xor a                   ; NOP: they stay off
ints_set:
        IF PSG_MACHINE = PSG_CPC
        ld (psg_ei_cpc),a
        ELSE
        ld (psg_ei_msx),a
        ENDIF
        ENDIF
ints_done:
        ENDM

; ---------------------------------------------------------------------
tune_start:
        xor a
        ld (play_status),a
        ld h,a
        ld l,a
        ld (frame_left),hl      ; a refused tune's tune_frame says so
        ld hl,(tune_block_space)
        ld a,h
        or l
        jp z,layout_refused
        ld (next_block),hl
        ld hl,tune_tracks
        ld ix,tune_stream_blocks
        ld b,STREAMS
start_stream:
        push bc
        push hl                 ; the track's row
        ld de,(next_block)
        ld (ix+0),e
        ld (ix+1),d
        ; The state must be clear of everything before trk_init writes it.
        ld (region_start),de
        ld de,TRK_STATE_SIZE
        ld (region_size),de
        call region_clear
        jp c,start_overlap
        pop hl
        push hl
        ld c,(hl)
        inc hl
        ld b,(hl)
        inc hl
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        push hl
        ld h,b
        ld l,c                  ; HL = the track
        pop bc                  ; BC = its size
        ld de,(next_block)
        call trk_init           ; DE = after the block
        jp c,start_refused
        ld (ix+2*STREAMS),e     ; tune_stream_saves
        ld (ix+2*STREAMS+1),d
        ld hl,TRK_SAVED_SIZE
        add hl,de
        jp c,start_overlap      ; past 0FFFFh
        ld (next_block),hl
        ld e,(ix+0)
        ld d,(ix+1)
        ld (region_start),de
        or a
        sbc hl,de
        jp c,start_overlap      ; trk_init's block went past 0FFFFh
        ld (region_size),hl
        call region_clear
        jp c,start_overlap
        pop hl
        ld de,4
        add hl,de
        pop bc
        inc ix
        inc ix
        djnz start_stream
        ; The tune's frames: its shortest track's length.
        ld hl,0FFFFh
        ld (frame_count),hl
        ld ix,tune_stream_blocks
        ld b,STREAMS
tune_length:
        ld l,(ix+0)
        ld h,(ix+1)
        ld de,TS_LENGTH
        add hl,de
        ld e,(hl)
        inc hl
        ld d,(hl)
        ld hl,(frame_count)
        or a
        sbc hl,de
        jr c,length_kept
        ld (frame_count),de
length_kept:
        inc ix
        inc ix
        djnz tune_length
        ; The loop: its frame, where the states are kept, then the end.
        ld hl,(tune_loop)
        ld a,h
        and l
        inc a
        jr z,loop_once
        ld de,(frame_count)
        push hl
        or a
        sbc hl,de
        pop hl
        jr c,loop_set           ; before the end
        ld hl,0                 ; at or past it: the start
loop_set:
        ld (frame_loop),hl
        ld (frame_first),hl     ; the frames before the loop frame
        xor a
        jr loop_ready
loop_once:
        ld (frame_loop),hl
        ld hl,(frame_count)
        ld (frame_first),hl     ; the frames before the end
        ld a,1                  ; nothing to keep
loop_ready:
        ld (frame_kept),a
        ld a,1
        ld (frame_full),a       ; the first frame writes every register, and
                                ; frame_left, 0, sends it to frame_marked
        xor a
        ld (frame_mark),a       ; MARK_NONE
        ld (frame_before),a
        ; Register 7's port bits, as the machine needs them.
        IF PSG_MACHINE = PSG_ZX128
        ld bc,AY_SELECT
        ld a,MIXER
        out (c),a
        in a,(c)
        and PORT_BITS_MASK      ; 11 bytes
        ELSE
        IF PSG_MACHINE = PSG_CPC
        ld a,CPC_PORT_BITS
        ELSE
        ld a,MSX_PORT_BITS
        ENDIF
        DEFS 9
        ENDIF
        ld (play_port_bits + 1),a
        ; Each stream's block address into its part of play_frame.
        ld hl,tune_stream_blocks
        ld de,frame_registers
        ld b,STREAMS
patch_stream:
        push bc
        push de
        ex de,hl
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        push hl
        pop ix                  ; IX = the register's code
        ex de,hl                ; HL = the stream's row of blocks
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
        pop de
        inc de
        inc de
        pop bc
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
        push ix
        push de
        pop ix
        call fast_ahead
        pop ix
        pop hl
        pop bc
        djnz first_ahead
        ; A tune that loops from its first frame keeps that frame's states
        ; here, with the rest of the setting up.
        ld hl,(frame_first)
        ld a,h
        or l
        jr nz,start_done
        ld a,(frame_kept)
        or a
        call z,keep_loop
start_done:
        or a                    ; carry clear
        ret
start_refused:                  ; A = TRK_ERROR
        pop hl
        pop bc
        jr start_stopped
start_overlap:
        pop hl
        pop bc
layout_refused:
        ld a,TUNE_LAYOUT
start_stopped:
        ld (play_status),a
        scf
        ret

; Carry set where the region (region_start, region_size bytes) meets a
; track of tune_tracks or this image. Changes AF, BC, DE and HL.
region_clear:
        ld hl,tune_tracks
        ld a,STREAMS
clear_next:
        push af
        ld c,(hl)
        inc hl
        ld b,(hl)
        inc hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        push hl
        call overlap
        pop hl
        jr c,clear_met
        pop af
        dec a
        jr nz,clear_next
        ld bc,tune_image
        ld de,tune_image_end - tune_image
        jr overlap
clear_met:
        pop af
        scf
        ret

; Carry set where the region meets DE bytes from BC: one of the two starts
; inside the other, counted round the 64K.
overlap:
        ld a,d
        or e
        ret z                   ; carry clear: nothing there
        ld hl,(region_start)
        or a
        sbc hl,bc               ; the region's start less BC
        or a
        sbc hl,de
        ret c                   ; the region starts inside
        ld h,b
        ld l,c
        ld bc,(region_start)
        or a
        sbc hl,bc               ; BC's start less the region's
        ld bc,(region_size)
        or a
        sbc hl,bc
        ret                     ; carry: BC starts inside the region

; ---------------------------------------------------------------------
tune_frame:
        ld hl,(frame_left)
        ld a,h
        or l
        jr z,frame_marked
        dec hl
        ld (frame_left),hl
        PSG_INTERRUPTS
        jp play_frame
; frame_left counts the frames before the one that comes just before a
; mark (the loop frame, first reached, or the end). That frame is played
; here, and after its writes and reads ahead the streams' states are kept
; or put back, so that the frame that plays the loop frame, often the
; start of a busy pattern, does not pay for it; the next call takes the
; mark.
frame_marked:
        ld a,(play_status)
        or a
        scf
        ret nz                  ; stopped: A says why
        PSG_INTERRUPTS
        ld a,(frame_full)
        or a
        jr z,frame_phase
        ; The first frame: every register written, then the frames to the
        ; first mark (none where the loop frame is the first).
        call write_runs
        ld hl,(frame_first)
        jr frame_segment
frame_phase:
        ld a,(frame_before)
        or a
        jr nz,frame_before_mark
        ld a,(frame_mark)
        cp MARK_KEPT
        jr z,frame_again
        cp MARK_GO_BACK
        call z,put_back
        ld a,(frame_mark)
        cp MARK_BACK
        ld a,TRK_END
        jp nz,frame_ended       ; played once
        ; From the loop frame again, the states put back: the chip as it
        ; was there.
        call write_runs
frame_again:                    ; the frames from the loop frame to the end
        ld hl,(frame_count)
        ld de,(frame_loop)
        or a
        sbc hl,de
        ld a,h
        or l
        jr z,frame_segment
        dec hl
        ld a,h
        or l
        jr z,loop_last          ; the loop frame is the last
        ; The loop frame itself, then what its reading ahead left.
        ld a,1
        ld (frame_before),a
        dec hl
        ld (frame_left),hl
        call play_frame
        ret c
        ld a,(ahead_budget)
        ld (loop_budget),a
        or a                    ; carry clear
        ret
loop_last:
        inc hl
; HL frames to the next mark, this one first: 0 takes the mark now.
frame_segment:
        ld a,h
        or l
        jr z,frame_phase
        ld a,1
        ld (frame_before),a
        dec hl
        ld a,h
        or l
        jr z,frame_before_mark  ; this frame is the one before the mark
        dec hl
        ld (frame_left),hl
        jp play_frame
frame_before_mark:
        xor a
        ld (frame_before),a
        call play_frame
        ret c
        ld a,(frame_kept)
        or a
        jr nz,end_ahead
        call keep_loop
        or a                    ; carry clear
        ret
end_ahead:
        ld hl,(frame_loop)
        ld a,h
        and l
        inc a
        ret z                   ; played once: the next call ends it (carry clear)
        ; The states are put back by whichever of this frame and the loop
        ; frame, as it was played last, had more of its budget for reading
        ; ahead left: the less busy one.
        ld a,MARK_GO_BACK
        ld (frame_mark),a
        ld a,(ahead_budget)
        ld b,a
        ld a,(loop_budget)
        sub b
        jp m,back_now
        jr nz,back_later
back_now:
        call put_back
back_later:
        or a                    ; carry clear
        ret

; The states at the loop frame put back, and what reads ahead wanted
; there. Changes AF, BC, DE and HL.
put_back:
        ld hl,(kept_wanted)
        ld (ahead_wanted),hl
        call back_states
        ld a,MARK_BACK
        ld (frame_mark),a
        ret

; The loop frame's states kept, before it is first played: each stream's
; and what reads ahead want. Changes AF, BC, DE and HL.
keep_loop:
        ld a,1
        ld (frame_kept),a
        ld hl,(ahead_wanted)
        ld (kept_wanted),hl
        call keep_states
        ld a,MARK_KEPT
        ld (frame_mark),a
        ret

; A byte run's bytes after its chunk's first are not written again (the
; chip holds them), so where the chip may not hold them, at the first
; frame and when the loop goes back, each register 0 to 12 whose stream
; gives a byte run's byte in this frame is written first. Changes AF, BC,
; DE and HL.
write_runs:
        xor a
        ld (frame_full),a
        ld hl,tune_stream_blocks
        ld e,a
runs_next:
        push hl
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a                  ; the block
        ld a,(hl)               ; TS_FCB: 1 to 80h where a byte run gives this byte
        dec a
        jp m,runs_skip
        inc hl
        ld a,(hl)               ; TS_VAL
        ld hl,register_masks
        ld d,0
        add hl,de
        and (hl)
        ld d,a
        ld a,e
        cp MIXER
        ld a,d
        jr nz,runs_masked
        ld hl,play_port_bits + 1
        or (hl)
runs_masked:
        ld c,AY_PORT_LOW
        ld d,AY_SELECT_HIGH
        PSG_OUT
runs_skip:
        pop hl
        inc hl
        inc hl
        inc e
        ld a,e
        cp ENVELOPE_SHAPE
        jr nz,runs_next
        ret

; Each stream's TRK_SAVED_SIZE bytes of state from its block to its place
; in tune_stream_saves (keep_states), or back (back_states), with LDI
; unrolled (LDIR takes 5 T more a byte). Change AF, BC, DE and HL.
keep_states:
        push ix
        ld ix,tune_stream_blocks
        ld a,STREAMS
keep_next:
        ld l,(ix+0)
        ld h,(ix+1)
        ld e,(ix+2*STREAMS)
        ld d,(ix+2*STREAMS+1)
        REPT TUNE_SAVE_SIZE
        ldi
        ENDM
        inc ix
        inc ix
        dec a
        jr nz,keep_next
        pop ix
        ret
back_states:
        push ix
        ld ix,tune_stream_blocks
        ld a,STREAMS
back_next:
        ld e,(ix+0)
        ld d,(ix+1)
        ld l,(ix+2*STREAMS)
        ld h,(ix+2*STREAMS+1)
        REPT TUNE_SAVE_SIZE
        ldi
        ENDM
        inc ix
        inc ix
        dec a
        jr nz,back_next
        pop ix
        ret

; The three volumes to 0.
tune_silence:
        PSG_INTERRUPTS
        PSG_PORTS 8
silence_next:
        xor a
        PSG_OUT
        inc e
        ld a,e
        cp 11
        jr nz,silence_next
        ret

; A register's write through the CPC's PPI, E = the register, A = its
; value, with interrupts off. Changes BC.
psg_write_cpc:
        di
        ld b,PPI_A_HIGH
        out (c),e
        ld bc,PPI_C_HIGH * 256 + CPC_SELECT
        out (c),c
        ld c,CPC_LET_GO
        out (c),c
        ld b,PPI_A_HIGH
        out (c),a
        ld bc,PPI_C_HIGH * 256 + CPC_WRITE
        out (c),c
        ld c,CPC_LET_GO
        out (c),c
psg_ei_cpc:
        nop                     ; EI where interrupts were on (PSG_INTERRUPTS)
        ret

; A register's write on the MSX, E = the register, A = its value, with
; interrupts off. Changes B.
psg_write_msx:
        ld b,a
        ld a,e
        di
        out (MSX_SELECT),a
        ld a,b
        out (MSX_WRITE),a
psg_ei_msx:
        nop                     ; EI where interrupts were on (PSG_INTERRUPTS)
        ret

; ---------------------------------------------------------------------
play_tune:
        xor a
        ld (key_armed),a
        call tune_start
        jr c,play_stopped
play_next:
        ei
        halt
        call tune_frame
        jr c,play_stopped
        ld a,(tune_until_key)
        or a
        jr z,play_next
        call key_down
        ld hl,key_armed
        or a
        jr nz,play_key
        ld (hl),1               ; every key up: the next one down ends the tune
        jr play_next
play_key:
        ld a,(hl)
        or a
        jr z,play_next          ; held since before the tune: not yet
        xor a                   ; A = 0, carry clear
play_stopped:
        push af
        call tune_silence
        pop af
        ei
        ret nc
        cp TRK_END
        scf
        ret nz                  ; refused
        or a                    ; carry clear: the tune played once
        ret

; A not 0 where a key is down. Changes AF and BC.
key_down:
        IF PSG_MACHINE = PSG_ZX128
        jp key_down_zx
        ELSE
        IF PSG_MACHINE = PSG_MSX
        jp key_down_msx
        ELSE
        xor a                   ; the CPC's keyboard is not read
        ret
        nop
        ENDIF
        ENDIF
key_down_zx:
        xor a
        in a,(ZX_KEY_PORT)
        cpl
        and ZX_KEY_BITS
        ret
key_down_msx:
        in a,(MSX_KEY_ROW)
        and 0F0h
        ld c,a
        ld b,MSX_KEY_ROWS
key_row:
        ld a,c
        out (MSX_KEY_ROW),a
        in a,(MSX_KEY_READ)
        cpl
        or a
        ret nz
        inc c
        djnz key_row
        ret

; One byte of a stream to the chip, unrolled for each register, masked
; to the register's width (mask); E holds the register, and on the ZX 128
; C the low byte of both ports and D the select port's high byte. A phrase's byte (TS_FCP counts it, TS_PPTR points at it) is
; taken here, as trk_next would take it, through the stream's block
; address, which play_tune writes into the three loads and stores below
; (PATCH_FCP, PATCH_PPTR_IN, PATCH_PPTR_OUT); the rest is in
; TAKE_REGISTER below, out of the way of this path. Phrase bytes come
; first, since most of a tune's bytes are in phrases.
PLAY_REGISTER   MACRO register, not_phrase, taken, mask, start
start:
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
        IF mask != 0FFh
        and mask
        ENDIF
        IF register = MIXER
play_port_bits:
        or 0                    ; the port bits, which tune_start writes here
        ENDIF
        PSG_OUT
        inc e
        ENDM

; A byte of a byte run (TS_FCB counts it, and TS_VAL holds the byte), with
; TS_FCP put back to 0; else, with both counts spent, trk_refill (trk_next's
; own way on from there) goes on to the run read ahead, or sets up the
; next chunk, repetition or run itself. Where it says that trk_ahead has
; work, the stream is marked in ahead_wanted; where it had to read a run
; itself, the frame's budget for trk_ahead loses what a run costs.
TAKE_REGISTER   MACRO register, not_phrase, taken, next
        LOCAL not_run
not_phrase:
        inc (hl)                ; TS_FCP
        dec hl
        dec hl
        dec (hl)                ; TS_FCB
        jp m,not_run
        IF register = ENVELOPE_SHAPE
        inc hl
        ld a,(hl)               ; TS_VAL, written again: it restarts the envelope
        jp taken
        ELSE
        inc e                   ; the chip holds it already
        jp next
        ENDIF
not_run:
        call trk_refill         ; HL = the block
        jp c,frame_ended
        ld hl,ahead_budget
        dec (hl)
        PSG_PORTS register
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
        PSG_PORTS 0
play_patched:
        PLAY_REGISTER 0, not_run_0, taken_0, 0FFh, frame_register_0
        PLAY_REGISTER 1, not_run_1, taken_1, 0Fh, frame_register_1
        PLAY_REGISTER 2, not_run_2, taken_2, 0FFh, frame_register_2
        PLAY_REGISTER 3, not_run_3, taken_3, 0Fh, frame_register_3
        PLAY_REGISTER 4, not_run_4, taken_4, 0FFh, frame_register_4
        PLAY_REGISTER 5, not_run_5, taken_5, 0Fh, frame_register_5
        PLAY_REGISTER 6, not_run_6, taken_6, 1Fh, frame_register_6
        PLAY_REGISTER 7, not_run_7, taken_7, 3Fh, frame_register_7
        PLAY_REGISTER 8, not_run_8, taken_8, 1Fh, frame_register_8
        PLAY_REGISTER 9, not_run_9, taken_9, 1Fh, frame_register_9
        PLAY_REGISTER 10, not_run_10, taken_10, 1Fh, frame_register_10
        PLAY_REGISTER 11, not_run_11, taken_11, 0FFh, frame_register_11
        PLAY_REGISTER 12, not_run_12, taken_12, 0FFh, frame_register_12
        PLAY_REGISTER 13, not_run_13, taken_13, 0Fh, frame_register_13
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
        push ix                 ; IX = each block trk_ahead serves
ahead_next:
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
        push hl
        pop ix
        call fast_ahead         ; trk_ahead with IX = the block: A = the steps it took
        ld hl,ahead_budget
        neg
        add a,(hl)
        ld (hl),a
        jr z,ahead_spent        ; no budget left
        jp m,ahead_spent
        ld hl,(ahead_wanted)
        ld a,h
        or l
        jr nz,ahead_next
ahead_spent:
        pop ix
        or a                    ; carry clear
        ret
frame_ended:
        ld (play_status),a
        ld hl,0
        ld (frame_left),hl      ; every later call says so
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

        TAKE_REGISTER 0, not_run_0, taken_0, frame_register_1
        TAKE_REGISTER 1, not_run_1, taken_1, frame_register_2
        TAKE_REGISTER 2, not_run_2, taken_2, frame_register_3
        TAKE_REGISTER 3, not_run_3, taken_3, frame_register_4
        TAKE_REGISTER 4, not_run_4, taken_4, frame_register_5
        TAKE_REGISTER 5, not_run_5, taken_5, frame_register_6
        TAKE_REGISTER 6, not_run_6, taken_6, frame_register_7
        TAKE_REGISTER 7, not_run_7, taken_7, frame_register_8
        TAKE_REGISTER 8, not_run_8, taken_8, frame_register_9
        TAKE_REGISTER 9, not_run_9, taken_9, frame_register_10
        TAKE_REGISTER 10, not_run_10, taken_10, frame_register_11
        TAKE_REGISTER 11, not_run_11, taken_11, frame_register_12
        TAKE_REGISTER 12, not_run_12, taken_12, frame_register_13
        TAKE_REGISTER 13, not_run_13, taken_13, registers_done

play_status:    DEFB TUNE_LAYOUT        ; 0, or why the tune stopped: nothing set up yet
ahead_wanted:   DEFW 0                  ; bit N: register N's stream wants trk_ahead
ahead_budget:   DEFB 0                  ; the frame's steps left for trk_ahead
frame_left:     DEFW 0                  ; the frames to play before the loop frame or the end
frame_full:     DEFB 0                  ; 1: the next frame is the first, and writes every register
frame_first:    DEFW 0                  ; the frames before the first mark
frame_count:    DEFW 0                  ; the tune's frames
frame_loop:     DEFW 0                  ; the loop frame, or TUNE_ONCE
frame_kept:     DEFB 0                  ; 1: the states at the loop frame are kept (or once)
frame_before:   DEFB 0                  ; 1: frame_left has run out, and the next frame comes before a mark
frame_mark:     DEFB 0                  ; what the frame before a mark readied: MARK_NONE (the end
                                        ; of a tune played once), MARK_KEPT, MARK_BACK, or what it
                                        ; left to the mark's frame: MARK_GO_BACK
loop_budget:    DEFB 0                  ; the budget for reading ahead that the loop frame left
kept_wanted:    DEFW 0                  ; ahead_wanted at the loop frame
key_armed:      DEFB 0                  ; 1: every key was up since play_tune started
next_block:     DEFW 0                  ; tune_start: where the next block goes
region_start:   DEFW 0                  ; tune_start: a region to check, its start
region_size:    DEFW 0                  ; and its bytes
register_masks:                         ; the chip's widths
        DEFB 0FFh, 0Fh, 0FFh, 0Fh, 0FFh, 0Fh, 1Fh, 3Fh, 1Fh, 1Fh, 1Fh, 0FFh, 0FFh, 0Fh
frame_registers:                        ; where each register's code starts in play_frame
        DEFW frame_register_0, frame_register_1, frame_register_2, frame_register_3
        DEFW frame_register_4, frame_register_5, frame_register_6, frame_register_7
        DEFW frame_register_8, frame_register_9, frame_register_10, frame_register_11
        DEFW frame_register_12, frame_register_13
tune_tracks:    DEFS STREAMS * 4        ; address and size of each register's track
tune_stream_blocks:  DEFS STREAMS * 2   ; where each stream's block starts
tune_stream_saves:   DEFS STREAMS * 2   ; where each stream's state at the loop frame is kept
tune_block_space:    DEFW 0             ; where the first block starts, the others after it
tune_loop:      DEFW TUNE_ONCE          ; the frame to go on from after the last
tune_until_key: DEFB 0                  ; play_tune: not 0, a key ends the tune

        include "trkstream.asm"
        include "trkahead.asm"
tune_image_end:
