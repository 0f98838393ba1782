; trkahead.asm - the Z80 player's run reader: trkstream.asm's reading
; ahead (ahead_ix), with a run read two to four times faster.
;
; Assembles with pasmo, included by player128.asm after trkstream.asm,
; whose state layout (TS_*) and tables (trk_init's tree and phrase
; descriptors) it uses as they are, and whose trk_refill takes the run it
; reads as one trkstream.asm read; a track gives the same bytes either
; way. What differs is the run read: the bit buffer in A (the bits not yet
; taken, then a 1, then zeros; ADD A,A gives the next bit, and where A is
; left 0 the next byte is loaded), a count field gathered in one register
; (up to 8 bits) or two (up to 16), and the code walked down the tree
; with the slot's kind told by its low bits. A run of the usual shape (the
; 1-bit count prefix or a 3-bit count field, a code of 2 to 6 bits) takes
; about 250 to 600 T.
;
; fast_ahead      as ahead_ix (IX = the block): reads the stream's next run
;                 where its current one has nothing left to set up; A = the
;                 steps it took (AHEAD_NONE, AHEAD_STOP or AHEAD_RUN),
;                 carry clear; an end or a refusal waits for trk_next or
;                 trk_refill to report it
; fast_ahead changes AF, BC, DE and HL, keeps IX and IY, and uses at most
; 6 bytes of stack besides the return address. trk_refill still reads a
; run itself, with trkstream.asm's reader, where none was read ahead.

; ---------------------------------------------------------------------
fast_ahead:
        ld a,(ix+TS_REPS)
        or (ix+TS_REPS+1)
        or (ix+TS_REPS+2)
        or (ix+TS_REPS+3)
        ld a,AHEAD_NONE
        ret nz                  ; the run still has chunks or repetitions to set
                                ; up; carry clear from OR
        call fast_checked       ; a status it meets waits for the next call
        ld a,AHEAD_RUN
        ret nc
        ld a,AHEAD_STOP         ; ended or refused: nothing more to do
        or a                    ; carry clear
        ret

; The next run, IX = the state, where its status lets it be read; carry
; set: A = the status.
fast_checked:
        ld a,(ix+TS_STATUS)
        or a
        scf
        ret nz
        jr fast_run

fast_ended:
        ld a,TRK_END
        jr fast_stop
fast_refused:
        ld a,TRK_ERROR
fast_stop:
        ld (ix+TS_MODE),2       ; so that nothing more of the run is set up
        ld (ix+TS_STATUS),a
        scf
        ret

; Reads the next run into TS_MODE, TS_REPS and TS_PSTART (and TS_PLEN for
; a phrase), as trkstream.asm's read_run does; carry set: A = the status.
; Called only where TS_REPS is 0. Runs follow while the track's length is
; not reached; one that adds no byte is read past at once.
fast_run:
        ld a,(ix+TS_BITS)
        ld e,(ix+TS_SRC)
        ld d,(ix+TS_SRC+1)
fast_next:
        ld c,a
        ld a,(ix+TS_LEFT)
        or (ix+TS_LEFT+1)
        jr z,fast_ended
        ld a,c
        ld b,0                  ; B = 0: the short prefix, a count of 1
        add a,a
        call z,fast_byte
        jp c,fast_long
fast_code:
        ld l,(ix+TS_ROOT)
        ld h,(ix+TS_ROOT+1)
fast_step:                      ; a node is 4-byte aligned: its slots share its high byte
        add a,a
        call z,fast_byte
        jr nc,fast_zero
        inc l
        inc l
fast_zero:
        ld c,(hl)
        inc l
        ld h,(hl)
        ld l,c
        bit 0,c
        jr nz,fast_leaf
        inc c                   ; a node, or 0000h where no code goes on
        dec c
        jr nz,fast_step
        inc h
        dec h
        jr nz,fast_step
        jp fast_refused         ; no code of the mapper begins so
fast_leaf:
        ld (ix+TS_BITS),a
        ld (ix+TS_SRC),e
        ld (ix+TS_SRC+1),d
        bit 1,c
        jr nz,fast_phrase
        ld (ix+TS_MODE),0       ; a byte run: H = its byte
        ld (ix+TS_PSTART),h
        ld a,b
        or a
        jr nz,fast_counted
        inc a
        ld (ix+TS_REPS),a       ; a count of 1 (the upper bytes are 0 already)
        or a                    ; carry clear
        ret
fast_counted:                   ; the count is in TS_REPS; B = 1 byte a repetition
        ld a,(ix+TS_REPS+2)
        or (ix+TS_REPS+3)
        jr nz,fast_huge
        ld a,(ix+TS_REPS)
        or (ix+TS_REPS+1)
        ret nz                  ; carry clear
        ld a,(ix+TS_BITS)       ; a count of 0: the next run
        jr fast_next
fast_phrase:                    ; HL = its descriptor + 3
        dec hl
        ld a,(hl)               ; the length
        or a
        jr z,fast_empty_run
        ld c,a
        dec hl
        ld a,(hl)
        dec hl
        ld l,(hl)
        ld (ix+TS_PSTART),l
        ld (ix+TS_PSTART+1),a
        ld (ix+TS_PLEN),c
        ld (ix+TS_MODE),1
        ld a,b
        or a
        jr nz,fast_phrase_counted
        inc a
        ld (ix+TS_REPS),a       ; a count of 1
        or a                    ; carry clear
        ret
fast_phrase_counted:
        ld b,c                  ; B = the bytes a repetition adds
        jr fast_counted
fast_empty_run:
        ; A run of an empty phrase: its count is cleared, as the next run's
        ; prefix expects. Past the data with only zero bits left, where
        ; zero bits decode to an empty phrase, no run would ever add a
        ; byte: decode refuses.
        ld (ix+TS_REPS),a
        ld (ix+TS_REPS+1),a
        ld (ix+TS_REPS+2),a
        ld (ix+TS_REPS+3),a
        ld a,(ix+TS_STUCK)
        or a
        jr z,fast_empty
        ld a,e
        sub (ix+TS_END)
        ld a,d
        sbc a,(ix+TS_END+1)
        jr c,fast_empty
        ld a,(ix+TS_BITS)
        cp 80h
        jp z,fast_refused
fast_empty:
        ld a,(ix+TS_BITS)
        jp fast_next

; A count of 65536 or more: decode refuses a run that takes its output
; past 2147483647 bytes. Before the run it holds the track's length less
; what is owed, and the run adds the count times B.
fast_huge:
        ld hl,0
        ld d,h
        ld e,l
huge_add:
        ld a,e
        add a,(ix+TS_REPS)
        ld e,a
        ld a,d
        adc a,(ix+TS_REPS+1)
        ld d,a
        ld a,l
        adc a,(ix+TS_REPS+2)
        ld l,a
        ld a,h
        adc a,(ix+TS_REPS+3)
        ld h,a
        jp m,fast_refused
        djnz huge_add
        ld a,(ix+TS_LENGTH)
        sub (ix+TS_LEFT)
        ld c,a
        ld a,(ix+TS_LENGTH+1)
        sbc a,(ix+TS_LEFT+1)
        ld b,a
        ex de,hl
        add hl,bc
        ex de,hl
        jr nc,huge_carried
        inc hl
huge_carried:
        bit 7,h
        jp nz,fast_refused
        or a                    ; carry clear
        ret

; 1, then k more 1 bits, then 0: a count field of k + 3 bits, least
; significant bit first, at most 31, into TS_REPS.
fast_long:
        ld b,3
fast_width:
        add a,a
        call z,fast_byte
        jr nc,fast_field
        inc b
        ld c,a
        ld a,b
        cp MAX_COUNT_BITS + 1
        ld a,c
        jr c,fast_width
        jp fast_refused
fast_field:
        ld c,b                  ; C = the field's width
        ld l,a
        ld a,b
        cp 9
        ld a,l
        jr nc,fast_wide
        ld h,0
small_bit:                      ; each bit in at the top of H
        add a,a
        call z,fast_byte
        rr h
        djnz small_bit
        ld l,a
        ld a,8
        sub c
        jr z,small_done
small_down:
        srl h
        dec a
        jr nz,small_down
small_done:
        ld (ix+TS_REPS),h       ; the upper bytes are 0 already
        ld a,l
        ld b,1                  ; B = 1: a count the run's tests must see
        jp fast_code
fast_wide:                      ; 9 to 16 bits: each in at the top of HL
        ld h,a
        ld a,c
        cp 17
        ld a,h
        jr nc,fast_wider
        ld hl,0
mid_bit:
        add a,a
        call z,fast_byte
        rr h
        rr l
        djnz mid_bit
        ld b,a
        ld a,16
        sub c
        jr z,mid_done
mid_down:
        srl h
        rr l
        dec a
        jr nz,mid_down
mid_done:
        ld (ix+TS_REPS),l       ; the upper bytes are 0 already
        ld (ix+TS_REPS+1),h
        ld a,b
        ld b,1
        jp fast_code
fast_wider:                     ; 17 to 31 bits, each in at the top of the
        push ix                 ; 4 bytes, all shifted down, then down again
        pop hl                  ; by 32 less the width
        push bc
        ld bc,TS_REPS + 3
        add hl,bc
        pop bc
wide_bit:
        add a,a
        call z,fast_byte
        rr (hl)
        dec hl
        rr (hl)
        dec hl
        rr (hl)
        dec hl
        rr (hl)
        inc hl
        inc hl
        inc hl
        djnz wide_bit
        ld b,a
        ld a,32
        sub c
        ld c,a
wide_down:
        srl (hl)
        dec hl
        rr (hl)
        dec hl
        rr (hl)
        dec hl
        rr (hl)
        inc hl
        inc hl
        inc hl
        dec c
        jr nz,wide_down
        ld a,b
        ld b,1
        jp fast_code

; A = the next byte of the bit stream, shifted up, a 1 after its last bit,
; its first bit in carry; DE = the bit stream, on by one, or a zero byte
; past the track's end. Changes A.
fast_byte:
        ld a,e
        sub (ix+TS_END)
        ld a,d
        sbc a,(ix+TS_END+1)
        ld a,0
        jr nc,fast_past
        ld a,(de)
        inc de
fast_past:
        scf
        rla
        ret

