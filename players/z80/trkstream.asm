; trkstream.asm - a streaming unpacker of packed tracks for the Z80.
;
; A packed track is one register stream: a 16-bit length, a mapper (a
; prefix code for each byte value and phrase the stream uses), phrase
; records and a bit stream of runs (a repeat count, then one code). This
; routine gives the stream back one byte per call, so a player can keep
; all 14 streams of a tune packed in memory and take one byte of each
; per frame. It reads every track exactly as decode does.
;
; Assembles with pasmo. No self-modifying code: it runs from ROM, and the
; same code serves any number of streams at once.
;
; ---------------------------------------------------------------------
; trk_init    HL = the track's first byte
;             BC = the track's size in bytes (what follows it is not read)
;             DE = the stream's block: its state, then its tables
;   out:      carry clear: DE = the first byte after the block, where the
;                          next stream's block may start
;             carry set:   A = TRK_ERROR, the track is refused (decode
;                          refuses its mapper or its phrase records)
;   The block takes TRK_STATE_SIZE bytes, then at most 3 bytes of
;   alignment and the tables: 4 bytes a phrase record plus 4, a copy of
;   the last record when the track ends inside it, and 4 bytes a node of
;   the decoding tree. The tree has at most one node per distinct proper
;   prefix of the codes: the all-zero prefixes (125) and the root, and at
;   most 7 more per entry (a code longer than 8 bits begins with zero
;   bits), so the whole block never passes TRK_BLOCK_MAX bytes. A track
;   made by trackpack needs about 4 bytes an entry plus 4 a phrase.
;   Init costs about 100 T a code bit of each entry, and reads the first
;   run and sets up its first chunk or repetition, so that the first
;   frame need not: the worst mapper the format
;   allows (255 entries of 126 bits) takes about 4.4 million T, a track
;   packed by trackpack a few thousand.
;
; trk_next    HL = the stream's block (the DE given to trk_init)
;   out:      carry clear: A = the stream's next byte (48 T from a byte
;                          run, 137 T from a phrase; where a chunk or a
;                          phrase's repetition ends, about 400 to 560 T
;                          to set up the next from the run trk_ahead
;                          read, and a run read here costs about 1,300
;                          to 3,000 T)
;             carry set:   A = TRK_END, the track has ended (the last run
;                          is given in full, as decode writes it, even
;                          where it passes the track's length), or
;                          A = TRK_ERROR, decode refuses the track here
;                          (an unknown code, a count field over 31 bits,
;                          more than 2147483647 bytes). Every later call
;                          gives the same again.
;
; trk_ahead   HL = the stream's block
;   Reads the stream's next run now, where its current run has nothing
;   left to set up (the stream is giving its last chunk or repetition).
;   The run waits in the state until that chunk ends, and the call of
;   trk_next that comes to it then only sets up its first chunk or
;   repetition, so a player can spread the run starts of many streams
;   over the frames that have time.
;   out:      A = the steps it took, for a player's budget: AHEAD_NONE
;             (nothing to do yet, or read already), AHEAD_STOP (the track
;             ended or is refused there) or AHEAD_RUN (a run read);
;             carry clear. An end or a refusal is kept for trk_next to
;             report.
; ahead_ix    the same with IX = the block, for a player that keeps IX
;             saved while it serves several streams; changes AF, BC, DE
;             and HL and keeps IX.
;
; trk_refill  HL = the block, its TS_FCB 0 or below and TS_FCP 0: the way
;             trk_next goes on when both counts are spent, for a player
;             that takes the bytes of byte runs and phrases itself
;   out:      as from trk_next, and B: bit 0 set where trk_ahead now has
;             work (the run has nothing more to set up), bit 1 set where
;             this call had to read a run itself
;
; trk_unpack  the whole-track form, for short tunes: HL = the stream's
;             block (after trk_init), DE = where the bytes go, BC = the
;             room there in bytes
;   out:      DE = after the last byte written, BC = the room left;
;             carry clear: the room is full, and a call with more room
;                          goes on where this one stopped
;             carry set:   A = TRK_END or TRK_ERROR, as from trk_next
;
; They change AF, BC, DE and HL. They keep IX and IY (a player's and the
; system's), the alternate registers and the interrupt state, and use at
; most 16 bytes of stack besides the return address (trk_unpack 8 more).
; trk_next and what it calls take 592 bytes, all of it before trk_unpack.
; They write nothing but the block (and trk_unpack its buffer).
;
; The track must lie wholly in memory, its last byte below 0FFFFh. Where
; the track is cut short, the routine reads zeros after its end, as decode
; reads the zeros after the file's data; a phrase record cut by the end is
; copied into the block with zeros after the bytes that are there.
;
; Counts. A repeat count has up to 31 bits and is kept whole (4 bytes),
; so even a last run far past the track's length is given exactly as
; decode writes it. The bytes still owed to the track's length are a
; 16-bit count that stops at 0, which is exact: a run starts only while
; the length is not reached, and the length is at most 65535.
; ---------------------------------------------------------------------

TRK_END         EQU 1           ; trk_next: the track has ended
TRK_ERROR       EQU 2           ; trk_init, trk_next: the track is refused

 IF DEFINED TRK_BANKED
TRK_STATE_SIZE  EQU 34          ; bytes of state before the tables, with a
                                ; banked track's 4 (TS_BANK on)
 ELSE
TRK_STATE_SIZE  EQU 30          ; bytes of state before the tables
 ENDIF
TRK_SAVED_SIZE  EQU 19          ; of them, from TS_FCB on, all that changes once
                                ; init is done: a copy of these bytes taken
                                ; between two calls, put back later, takes the
                                ; stream back to where it was then
TRK_MAX_NODES   EQU 1 + 125 + 7 * 255
TRK_BLOCK_MAX   EQU TRK_STATE_SIZE + 3 + 4 * 101 + 100 + 4 * TRK_MAX_NODES

; The state, offsets in the block. A call takes a byte of a byte run from
; TS_VAL while TS_FCB counts, else a phrase's byte while TS_FCP counts;
; only when both are spent does it go on to the next chunk, repetition or
; run. Only one of the two counts at a time, so a player that takes the
; bytes itself may test them in either order (player128.asm tests TS_FCP
; first).
TS_FCB          EQU 0           ; bytes of a byte run left in this chunk (0 or
                                ; below once spent)
TS_VAL          EQU 1           ; the byte run's byte
TS_FCP          EQU 2           ; bytes of a phrase left in this repetition
TS_PPTR         EQU 3           ; the phrase's next byte (2 bytes)
TS_MODE         EQU 5           ; 0: a byte run, 1: a phrase run, 2: stopped
TS_REPS         EQU 6           ; bytes (byte run) or repetitions (phrase run)
                                ; still to set up, of the current run or of the
                                ; next where trk_ahead has read it (4 bytes)
TS_PSTART       EQU 10          ; the phrase's first byte (2 bytes); a byte run's
                                ; byte
TS_PLEN         EQU 12          ; the phrase's length
TS_LEFT         EQU 13          ; bytes owed to the track's length (2 bytes)
TS_SRC          EQU 15          ; the bit stream's next byte (2 bytes)
TS_BITS         EQU 17          ; bits not yet taken, then a 1, then zeros
TS_STATUS       EQU 18          ; 0 while the track runs, else TRK_END or TRK_ERROR
TS_END          EQU 19          ; the first byte after the track (2 bytes)
TS_ROOT         EQU 21          ; the tree's root node (2 bytes)
TS_STUCK        EQU 23          ; 1: zero bits decode to an empty phrase
TS_LENGTH       EQU 24          ; the track's length (2 bytes)
TS_FREE         EQU 26          ; init only: the next free byte of the tables (2 bytes)
TS_SLOT         EQU 28          ; init only: the slot of the entry being placed (2 bytes)
TS_CLEARED      EQU 30          ; trk_init clears the state up to here

 IF DEFINED TRK_BANKED
; A track in a cartridge's banks. Where the player defines TRK_BANKED, a
; track may be longer than the 32 KB that page 1 (4000h-7FFFh) and page 2
; (8000h-BFFFh) show at once. Its mapper and phrase records (read in
; place: a phrase's bytes are taken from the track) stay in page 1, in the
; bank where the track starts; the bit stream goes on through page 2. When
; the bit reader meets TS_END, it calls the player's bank_next (IX = the
; block, HL = TS_END): where the window ends at 0C000h and the track goes
; on, bank_next maps the track's next bank into page 2, sets TS_BANK and
; TS_END anew and returns HL = 8000h with carry set; at the track's end
; it returns carry clear. It changes A and HL only. The player sets the
; three fields below in the block before trk_init (which does not clear
; them), maps the track's first bank into page 1 and TS_BANK into page 2,
; and gives trk_init the bytes up to the end of that window only. Then
; TS_END, like TS_BANK, changes as the stream plays: a copy taken to go
; back to later holds them both besides the first TRK_SAVED_SIZE bytes.
TS_BANK         EQU 30          ; the bank in page 2 now
TS_LAST         EQU 31          ; the track's last bank
TS_TAIL         EQU 32          ; where the track ends in the last bank's window (2
                                ; bytes, 8001h to 0C000h)
 ENDIF

MAX_CODE_BITS   EQU 126
MAX_PHRASES     EQU 100
MAX_PHRASE_LEN  EQU 100
MAX_COUNT_BITS  EQU 31
AHEAD_NONE      EQU 1           ; trk_ahead's steps: nothing to do,
AHEAD_STOP      EQU 2           ; the track ended or is refused,
AHEAD_RUN       EQU 4           ; a run read
CHUNK           EQU 128         ; bytes of a byte run given before the 32-bit count is touched

; A node of the tree is two 2-byte slots, for a 0 bit and a 1 bit. Nodes,
; phrase descriptors and the tables' start are 4-byte aligned, so that the
; low bits of a slot tell what it holds:
;   0000h        no code goes on here (an unknown code)
;   xxxxxx00b    the address of the next node
;   vvvv01h      a leaf for the byte value vv (high byte)
;   xxxxxx11b    a leaf for a phrase: its descriptor's address + 3
; A phrase descriptor is 4 bytes: the address of the phrase's first byte,
; its length, and one unused byte.

; ---------------------------------------------------------------------
trk_next:
        dec (hl)                ; TS_FCB
        jp m,not_byte_run
        inc hl
        ld a,(hl)               ; TS_VAL
        or a                    ; carry clear
        ret
not_byte_run:
        ld (hl),0
        inc hl
        inc hl
        dec (hl)                ; TS_FCP
        jp m,not_phrase_byte
        inc hl
        ld e,(hl)               ; TS_PPTR
        inc hl
        ld d,(hl)
        ld a,(de)
        inc de
        ld (hl),d
        dec hl
        ld (hl),e
        or a                    ; carry clear
        ret
not_phrase_byte:
        ld (hl),0
        dec hl
        dec hl
; Both counts are spent, HL = the block. TS_MODE and TS_REPS say what is
; still to set up: a phrase run's repetitions or a byte run's bytes, the
; rest of the current run or the whole of the next one where trk_ahead
; has read it (it reads only where the current run has nothing left to
; set up, so the chunk or repetition before it plays on meanwhile). The
; next repetition or chunk is set up here from them, walking the state
; with HL, or where they hold nothing the next run is read first. Either
; way the call gives its byte from there, with bit 0 of B set where
; trk_ahead then has work (the run has nothing more to set up), and bit 1
; where a run had to be read here, for want of one read ahead.
trk_refill:
        push hl
        ld de,TS_MODE
        add hl,de
        ld a,(hl)               ; TS_MODE
        inc hl                  ; TS_REPS
        dec a
        jr nz,refill_bytes
        ld a,(hl)
        cp 2
        jr c,repetitions_few    ; 1 or 0 in the low byte: look further
        dec (hl)                ; no borrow, and not the last
        ld b,0
repetition:                     ; HL = TS_REPS, this repetition taken off it
        ld de,TS_PSTART - TS_REPS
        add hl,de
        ld e,(hl)               ; TS_PSTART
        inc hl
        ld d,(hl)
        inc hl
        ld c,(hl)               ; TS_PLEN, at least 1
        inc hl                  ; TS_LEFT: the repetition's bytes come off it
        call owe_here
        pop hl
        ld (hl),0               ; TS_FCB
        inc hl
        inc hl
        dec c                   ; TS_FCP: this call takes the first byte
        ld (hl),c
        ld a,(de)
        inc de
        inc hl
        ld (hl),e               ; TS_PPTR
        inc hl
        ld (hl),d
        or a                    ; carry clear
        ret
repetitions_few:                ; A = TS_REPS's low byte, 0 or 1
        ld e,a
        call reps_high          ; Z: TS_REPS's upper bytes are 0
        ld b,0                  ; B = 1 where this is the last repetition
        jr nz,repetition_borrow ; 256 or more left
        or e
        jr z,refill_read        ; none left: the next run
        inc b
        dec (hl)                ; 1 left: this is the last
        jr repetition
repetition_borrow:
        push hl                 ; TS_REPS less 1, its borrow carried
        call borrow_next
        pop hl
        jr repetition

; A byte run's next chunk, HL = TS_REPS, A = TS_MODE less 1: up to CHUNK
; bytes at a time, and 129 to 255 go as two halves, so that no chunk is
; short and the next run has time to be read ahead. The chunk's bytes
; come off TS_REPS and TS_LEFT.
refill_bytes:
        inc a
        jr nz,refill_read       ; stopped: its status
        call reps_high
        jr nz,chunk_of_more     ; 256 or more to come
        ld a,(hl)
        or a
        jr z,refill_read        ; none: the next run
        ld c,a                  ; C = the chunk's bytes
        ld b,1                  ; B = 1: the run's last chunk
        cp CHUNK + 1
        jr c,chunk_set
        srl c                   ; or half of it now, half last
        dec b
chunk_set:
        sub c
        ld (hl),a
        jr chunk_owed
chunk_of_more:
        ld bc,CHUNK
        ld a,(hl)
        sub c
        ld (hl),a
        jr nc,chunk_owed
        push hl
        inc hl
        call borrow_next
        pop hl
chunk_owed:                     ; HL = TS_REPS, C = the chunk's bytes
        ld de,TS_PSTART - TS_REPS
        add hl,de
        ld e,(hl)               ; the run's byte
        inc hl
        inc hl
        inc hl                  ; TS_LEFT
        call owe_here
        pop hl
        dec c
        ld (hl),c               ; TS_FCB: this call takes the first byte
        inc hl
        ld (hl),e               ; TS_VAL
        ld a,e
        or a                    ; carry clear
        ret

; Nothing is left to set up: the next run, read here.
refill_read:
        pop hl
        push ix
        push hl
        pop ix
        call read_checked
        push ix
        pop hl
        pop ix
        ret c                   ; ended or refused
        call trk_refill         ; its first chunk or repetition
        set 1,b
        ret

; HL = TS_REPS: Z where its upper three bytes are 0. Changes A.
reps_high:
        push hl
        inc hl
        ld a,(hl)
        inc hl
        or (hl)
        inc hl
        or (hl)
        pop hl
        ret

; From borrow_next, takes 1 off the count at HL, which is not 0, the
; borrow carried up. Changes A and HL.
borrow_next:
        ld a,(hl)
        sub 1
        ld (hl),a
        inc hl
        jr c,borrow_next
        ret

; The C bytes of a chunk or repetition come off what the track's length
; still owes, HL = TS_LEFT, down to 0. A run starts only while something
; is owed. Changes A and HL.
owe_here:
        ld a,(hl)
        sub c
        ld (hl),a
        inc hl
        ret nc
        ld a,(hl)
        sub 1
        ld (hl),a
        ret nc
        xor a
        ld (hl),a
        dec hl
        ld (hl),a
        ret

; The next run, IX = the state, where its status lets it be read; carry
; set: A = the status.
read_checked:
        ld a,(ix+TS_STATUS)
        or a
        scf
        ret nz
        jr read_run

track_ended:
        ld a,TRK_END
        jr stop
overflow:
        pop bc
        pop hl
refused:
        ld a,TRK_ERROR
stop:
        ld (ix+TS_MODE),2       ; so that nothing more of the run is set up
        ld (ix+TS_STATUS),a
        scf
        ret

; Reads the next run into TS_MODE, TS_REPS and TS_PSTART (and TS_PLEN for
; a phrase); carry set: A = the status. Called only when the current run
; has no chunk or repetition still to set up (so TS_REPS is 0), so that
; the length it owes is known. Runs follow while the track's length is
; not reached; one that adds no byte (a count of 0, an empty phrase) is
; read past at once.
read_run:
        ld l,(ix+TS_SRC)
        ld h,(ix+TS_SRC+1)
        ld c,(ix+TS_BITS)
next_run:
        ld a,(ix+TS_LEFT)
        or (ix+TS_LEFT+1)
        jr z,track_ended
read_prefix:                    ; TS_REPS is 0 here, all 4 bytes
        ld (ix+TS_REPS),1       ; the short prefix 0: a count of 1
        ld b,0                  ; B = 0: a count of 1, which needs no test below
        sla c
        call z,next_bit_byte
        jr nc,read_code
        ld b,3                  ; 1, then k more 1 bits, then 0: k + 3 count bits
count_width:
        sla c
        call z,next_bit_byte
        jr nc,count_field
        inc b
        ld a,b
        cp MAX_COUNT_BITS + 1
        jr c,count_width
        jr refused
count_field:
        call count_byte
        ld (ix+TS_REPS),e
        jr nz,count_read
        call count_byte
        ld (ix+TS_REPS+1),e
        jr nz,count_read
        call count_byte
        ld (ix+TS_REPS+2),e
        jr nz,count_read
        call count_byte
        ld (ix+TS_REPS+3),e
count_read:
        ld b,1                  ; B = 1: a count the run's tests must see

; The code: one bit a step down the tree, to a leaf; HL walks the tree
; and DE the bit stream meanwhile.
read_code:
        ex de,hl
        ld l,(ix+TS_ROOT)
        ld h,(ix+TS_ROOT+1)
tree_step:                      ; a node is 4-byte aligned: its slots share its high byte
        sla c
        call z,next_tree_byte
        jr nc,zero_slot
        inc l
        inc l
zero_slot:
        ld a,(hl)
        inc l
        ld h,(hl)
        ld l,a
        rrca
        jr c,leaf
        ld a,h
        or l
        jr nz,tree_step
        jp refused              ; no code of the mapper begins so

leaf:
        ex de,hl                ; HL = the bit stream, DE = the leaf
        rrca
        jr c,phrase_leaf
        ld (ix+TS_MODE),0
        ld (ix+TS_PSTART),d     ; a byte run keeps its byte here
        dec b
        jr nz,run_starts        ; a count of 1 of 1 byte: nothing to test
        inc b
        jr run_counted
phrase_leaf:
        ld (ix+TS_MODE),1
        ex de,hl                ; HL = the descriptor + 3
        dec hl
        ld a,b                  ; 0: a count of 1, which needs no test
        ld b,(hl)               ; the length
        dec hl
        ld a,(hl)
        dec hl
        ld l,(hl)
        ld h,a
        ld (ix+TS_PSTART),l
        ld (ix+TS_PSTART+1),h
        ld (ix+TS_PLEN),b
        ex de,hl                ; HL = the bit stream again
        or a
        jr nz,run_read
        or b                    ; a count of 1: only an empty phrase is read past
        jr nz,run_starts
        jr run_empty

; B = the bytes a repetition adds. A run that adds none is read past; the
; others owe their bytes chunk by chunk and repetition by repetition.
run_read:
        ld a,b
        or a
        jr z,run_empty
run_counted:
        ld a,(ix+TS_REPS+2)
        or (ix+TS_REPS+3)
        jr nz,huge_run
        ld a,(ix+TS_REPS+1)
        or (ix+TS_REPS)
        jp z,next_run
run_starts:
        ld (ix+TS_SRC),l
        ld (ix+TS_SRC+1),h
        ld (ix+TS_BITS),c
        or a                    ; carry clear
        ret

; A run of an empty phrase: its count is cleared, as the next run's
; prefix expects.
run_empty:
        ld (ix+TS_REPS),a
        ld (ix+TS_REPS+1),a
        ld (ix+TS_REPS+2),a
        ld (ix+TS_REPS+3),a
        ; Past the data with only zero bits left, where zero bits decode
        ; to an empty phrase, no run would ever add a byte: decode refuses.
        ; Only such a run can come before that, so the test is made here.
        ld a,(ix+TS_STUCK)
        or a
        jp z,next_run
        ld a,l
        sub (ix+TS_END)
        ld a,h
        sbc a,(ix+TS_END+1)
 IF DEFINED TRK_BANKED
        call nc,bank_next       ; at a window's end, the next bank's bytes are data
 ENDIF
        jp c,next_run
        ld a,c
        dec a
        and c
        jp z,refused
        jp next_run

; A count of 65536 or more: decode refuses a run that takes its output
; past 2147483647 bytes. Before the run it holds the track's length less
; what is owed, and the run adds the count times B.
huge_run:
        push hl
        push bc
        ld hl,0
        ld d,h
        ld e,l
add_count:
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
        jp m,overflow
        djnz add_count
        ld a,(ix+TS_LENGTH)
        sub (ix+TS_LEFT)
        ld c,a
        ld a,(ix+TS_LENGTH+1)
        sbc a,(ix+TS_LEFT+1)
        ld b,a
        ex de,hl
        add hl,bc
        ex de,hl
        jr nc,no_carry
        inc hl
no_carry:
        bit 7,h
        jp nz,overflow
        pop bc
        pop hl
        jr run_starts

; Reads up to 8 bits of a count field, least significant first, into E.
; B = the field's bits still to read. Z: the byte is full and the field
; goes on; NZ: the field ended in it.
count_byte:
        ld de,0800h
count_bit:
        sla c
        call z,next_bit_byte
        rr e
        dec b
        jr z,count_ends
        dec d
        jr nz,count_bit
        ret
count_ends:
        dec d
        jr z,count_full
count_align:
        srl e
        dec d
        jr nz,count_align
count_full:
        or 1
        ret

; As next_bit_byte, with DE at the bit stream. Changes A.
next_tree_byte:
 IF DEFINED TRK_BANKED
        ex de,hl                ; the bank's end is met in track_byte only
        call next_bit_byte
        ex de,hl
        ret
 ELSE
        ld a,e
        sub (ix+TS_END)
        ld a,d
        sbc a,(ix+TS_END+1)
        ld a,0
        jr nc,tree_byte_read
        ld a,(de)
        inc de
tree_byte_read:
        scf
        rla
        ld c,a
        ret
 ENDIF

; After SLA C left it empty: C = the next byte of the bit stream, its
; first bit in carry, a 1 after its last.
next_bit_byte:
        call track_byte
        scf
        rla
        ld c,a
        ret

; A = the track's byte at HL and HL on by one, or A = 0 past its end.
track_byte:
        ld a,l
        sub (ix+TS_END)
        ld a,h
        sbc a,(ix+TS_END+1)
 IF DEFINED TRK_BANKED
        call nc,bank_next       ; at a window's end: on in the next bank (HL = 8000h)
 ENDIF
        ld a,0
        ret nc
        ld a,(hl)
        inc hl
        ret


; ---------------------------------------------------------------------
trk_unpack:
        ld a,b
        or c
        ret z                   ; carry clear from OR
        push bc
        push de
        push hl
        call trk_next
        pop hl
        pop de
        pop bc
        ret c
        ld (de),a
        inc de
        dec bc
        jr trk_unpack

; ---------------------------------------------------------------------
trk_ahead:
        push ix
        push hl
        pop ix
        call ahead_ix
        pop ix
        ret
; The same with IX = the block, for a player that holds it there.
ahead_ix:
        ld a,(ix+TS_REPS)
        or (ix+TS_REPS+1)
        or (ix+TS_REPS+2)
        or (ix+TS_REPS+3)
        ld a,AHEAD_NONE
        ret nz                  ; the run still has chunks or repetitions to set
                                ; up; carry clear from OR
        call read_checked       ; a status it meets waits for the next call of trk_next
        ld a,AHEAD_RUN
        ret nc
        ld a,AHEAD_STOP         ; ended or refused: nothing more to do
        or a                    ; carry clear
        ret

; ---------------------------------------------------------------------
; Init keeps its passing values in state fields that the first run sets
; anew: the entry count, the mapper's address, the phrase count and the
; first descriptor's address.
TI_COUNT        EQU TS_REPS
TI_MAPPER       EQU TS_PSTART
TI_PHRASES      EQU TS_PLEN
TI_DESC         EQU TS_PPTR

trk_init:
        push ix
        push de
        pop ix
        push bc
        xor a
        ld b,TS_CLEARED
clear_state:
        ld (de),a
        inc de
        djnz clear_state
        pop bc
        push hl
        add hl,bc
        ld (ix+TS_END),l
        ld (ix+TS_END+1),h
        pop hl
        ld (ix+TS_BITS),80h     ; no bit taken yet
        call track_byte
        ld (ix+TS_LENGTH+1),a
        ld (ix+TS_LEFT+1),a
        call track_byte
        ld (ix+TS_LENGTH),a
        ld (ix+TS_LEFT),a
        call track_byte
        ld (ix+TI_COUNT),a
        ld (ix+TI_MAPPER),l
        ld (ix+TI_MAPPER+1),h
        ; The checks decode makes on the mapper; C counts the phrases.
        ld b,a
        ld c,0
        or a
        jr z,mapper_checked
check_entry:
        call track_byte         ; bits
        ld d,a
        and 7Fh
        cp MAX_CODE_BITS + 1
        jr nc,init_refused
        call track_byte         ; code
        inc a
        jr z,init_refused
        call track_byte         ; realbyte
        bit 7,d
        jr z,entry_checked
        cp MAX_PHRASES
        jr nc,init_refused
        ld a,c
        cp MAX_PHRASES
        jr nc,init_refused
        inc c
entry_checked:
        djnz check_entry
mapper_checked:
        ld (ix+TI_PHRASES),c
        ; The descriptors start at the first 4-byte boundary after the
        ; state: one for each phrase record, then one of length 0 for the
        ; indexes that name no record.
        push hl
        push ix
        pop hl
        ld de,TRK_STATE_SIZE + 3
        add hl,de
        ld a,l
        and 0FCh
        ld l,a
        ld (ix+TI_DESC),l
        ld (ix+TI_DESC+1),h
        ex de,hl
        ld l,c
        ld h,0
        inc hl
        add hl,hl
        add hl,hl
        add hl,de
        ld (ix+TS_FREE),l
        ld (ix+TS_FREE+1),h
        pop hl                  ; the first record; DE = its descriptor
        ld b,c
        inc b
describe:
        dec b
        jr z,described
        call track_byte         ; the phrase's length
        cp MAX_PHRASE_LEN + 1
        jr nc,init_refused
        ld c,a
        ex de,hl
        ld (hl),e
        inc hl
        ld (hl),d
        inc hl
        ld (hl),c
        inc hl
        inc hl
        ex de,hl
        ld a,c
        call skip_phrase
        jr describe
init_refused:
        ld a,TRK_ERROR
        ld (ix+TS_STATUS),a
        ld (ix+TS_FCB),0
        ld (ix+TS_FCP),0
        scf
        pop ix
        ret
described:
        inc de
        inc de
        xor a
        ld (de),a
        ld (ix+TS_SRC),l        ; the bit stream starts after the records
        ld (ix+TS_SRC+1),h
        call new_node
        ld (ix+TS_ROOT),l
        ld (ix+TS_ROOT+1),h
        ; Each entry into the tree, in the mapper's order.
        ld l,(ix+TI_MAPPER)
        ld h,(ix+TI_MAPPER+1)
        ld b,(ix+TI_COUNT)
        ld a,b
        or a
        jr z,entries_placed
place_next:
        push bc
        call track_byte
        ld d,a                  ; bits
        call track_byte
        ld c,a                  ; code
        call track_byte
        ld e,a                  ; realbyte
        push hl
        call place_entry
        pop hl
        pop bc
        djnz place_next
entries_placed:
        ; Zero bits, as a cut track reads, follow the 0 slots from the root.
        ld l,(ix+TS_ROOT)
        ld h,(ix+TS_ROOT+1)
zero_path:
        ld e,(hl)
        inc hl
        ld d,(hl)
        ld a,e
        rrca
        jr c,zero_leaf
        or d
        jr z,init_done
        ex de,hl
        jr zero_path
zero_leaf:
        rrca
        jr nc,init_done         ; a byte value
        ex de,hl
        dec hl
        ld a,(hl)               ; the phrase's length
        or a
        jr nz,init_done
        ld (ix+TS_STUCK),1
init_done:
        xor a
        ld (ix+TS_REPS),a
        ld (ix+TS_REPS+1),a
        ld (ix+TS_REPS+2),a
        ld (ix+TS_REPS+3),a
        ld (ix+TS_FCP),a
        ; The first run is read now, so that the first frame need not: a
        ; track that ends or is refused there says so at the first call.
        call read_checked
        jr c,first_set_up
        ; Its first chunk or repetition is set up too, and the byte that
        ; trk_refill takes is given back for the first call to take.
        push ix
        pop hl
        call trk_refill
        ld a,(ix+TS_MODE)
        or a
        jr nz,first_phrase
        inc (ix+TS_FCB)
        jr first_set_up
first_phrase:
        inc (ix+TS_FCP)
        ld l,(ix+TS_PPTR)
        ld h,(ix+TS_PPTR+1)
        dec hl
        ld (ix+TS_PPTR),l
        ld (ix+TS_PPTR+1),h
first_set_up:
        ld e,(ix+TS_FREE)
        ld d,(ix+TS_FREE+1)
        pop ix
        or a                    ; carry clear
        ret

; Moves HL past a phrase record's A bytes. A record that the track's end
; cuts is copied to the tables with zeros for its missing bytes, and its
; descriptor (DE - 4) points at the copy.
skip_phrase:
        or a
        ret z
        push bc
        ld c,a
        ld b,0
        push hl
        add hl,bc
        ld a,(ix+TS_END)
        sub l
        ld a,(ix+TS_END+1)
        sbc a,h
        jr c,phrase_cut
        pop af                  ; the record's start is not needed
        pop bc
        ret
phrase_cut:
        pop hl
        push de
        ex de,hl
        dec hl
        dec hl
        dec hl
        dec hl
        ld a,(ix+TS_FREE)
        ld (hl),a
        inc hl
        ld a,(ix+TS_FREE+1)
        ld (hl),a
        ex de,hl
        ld e,(ix+TS_FREE)
        ld d,(ix+TS_FREE+1)
        ld b,c
copy_phrase:
        call track_byte
        ld (de),a
        inc de
        djnz copy_phrase
        push hl
        ex de,hl
        ld de,3
        add hl,de
        ld a,l
        and 0FCh
        ld l,a
        ld (ix+TS_FREE),l
        ld (ix+TS_FREE+1),h
        pop hl
        pop de
        pop bc
        ret

; HL = a new node, all zero, at the tables' next free byte.
new_node:
        ld l,(ix+TS_FREE)
        ld h,(ix+TS_FREE+1)
        push hl
        xor a
        ld (hl),a
        inc hl
        ld (hl),a
        inc hl
        ld (hl),a
        inc hl
        ld (hl),a
        inc hl
        ld (ix+TS_FREE),l
        ld (ix+TS_FREE+1),h
        pop hl
        ret

; Puts one mapper entry into the tree: D = bits, C = code, E = realbyte.
; The code's bits are walked from the root. A leaf met on the way is a
; shorter code that wins, so this entry never matches; at the last bit the
; leaf is stored whatever the slot held, since a later entry with the same
; code wins and a shorter code wins over the longer ones below it.
place_entry:
        ld a,d
        and 7Fh
        ret z                   ; a code of no bits never matches
        ld b,a
        bit 7,d
        jr nz,phrase_entry
        ld (ix+TS_SLOT),1
        ld (ix+TS_SLOT+1),e
        jr slot_made
phrase_entry:
        ld a,e
        cp (ix+TI_PHRASES)
        jr c,has_record
        ld a,(ix+TI_PHRASES)    ; the empty descriptor
has_record:
        ld l,a
        ld h,0
        add hl,hl
        add hl,hl
        ld e,(ix+TI_DESC)
        ld d,(ix+TI_DESC+1)
        add hl,de
        inc hl
        inc hl
        inc hl
        ld (ix+TS_SLOT),l
        ld (ix+TS_SLOT+1),h
slot_made:
        ; D zero bits first, then the bits of C from the top.
        ld d,0
        ld a,b
        sub 8
        jr c,short_code
        ld d,a
        jr walk_code
short_code:
        neg
        ld e,a
align_code:
        sla c
        ret c                   ; the code does not fit its length: never matches
        dec e
        jr nz,align_code
walk_code:
        ld l,(ix+TS_ROOT)
        ld h,(ix+TS_ROOT+1)
code_bit:
        ld a,d
        or a                    ; clears carry: a zero bit
        jr z,top_bit
        dec d
        jr bit_taken
top_bit:
        sla c
bit_taken:
        jr nc,slot_found
        inc hl
        inc hl
slot_found:
        dec b
        jr z,last_bit
        ld e,(hl)
        inc hl
        ld a,(hl)
        bit 0,e
        ret nz                  ; a shorter code covers this one
        or e
        jr nz,follow_slot
        push de                 ; D: the zero bits still to come
        push hl
        call new_node
        ex de,hl
        pop hl
        ld (hl),d
        dec hl
        ld (hl),e
        ex de,hl
        pop de
        jr code_bit
follow_slot:
        ld h,(hl)
        ld l,e
        jr code_bit
last_bit:
        ld a,(ix+TS_SLOT)
        ld (hl),a
        inc hl
        ld a,(ix+TS_SLOT+1)
        ld (hl),a
        ret

trk_code_end:
