| trkstream.s - a streaming unpacker of packed tracks for the 68000.
|
| The same unpacker as the Z80's (players/z80/trkstream.asm): one byte of a
| packed track per call, so that a player keeps all 14 streams of a tune
| packed and takes one byte of each per frame. It reads every track exactly
| as decode does. Plain 68000 code (GNU as, -m68000), position independent,
| no self-modifying code.
|
| Link it before you take its bytes: the object file leaves the branches to
| its global entry points (trk_next) as relocations, which ld fills in
| (m68k-linux-gnu-ld -Ttext=ADDRESS, or into your program) and objcopy -O
| binary on the object file alone does not, silently.
|
| ---------------------------------------------------------------------
| trk_init    a0 = the track's first byte
|             d0.l = the track's size in bytes (what follows it is not read)
|             a1 = the stream's block (even address): its state, then its tables
|   out:      d0.l = 0: a1 = the first byte after the block, where the next
|                       stream's block may start (even: the block grows in
|                       steps of 4)
|             d0.l = TRK_ERROR: the track is refused (decode refuses its
|                       mapper or its phrase records)
|   The block takes TRK_STATE_SIZE bytes, 8 bytes a phrase record plus 8,
|   a copy of the last record where the track's end cuts it, and 4 bytes
|   a node of the decoding tree; never more than TRK_BLOCK_MAX bytes (the
|   bound is the Z80's: at most 1911 nodes).
|
| trk_next    a0 = the stream's block
|   out:      d0.l = 0 to 255: the stream's next byte (76 cycles from a
|                       byte run, 106 from a phrase)
|             d0.l = TRK_END: the track has ended (the last run is given in
|                       full, as decode writes it)
|             d0.l = TRK_ERROR: decode refuses the track here; every later
|                       call gives the same again
|
| trk_ahead   a0 = the stream's block: reads the run after the one under
|             way into the block's state (S_NEXT and after), so that the
|             call of trk_next that starts it need not; nothing where it is
|             read, no run follows, or the track has stopped. A refusal
|             found there is given only when that run is reached, so the
|             bytes and the refusals stay decode's. Changes d0 only.
|
| trk_unpack  the whole-track form, for short tunes: a0 = the stream's block
|             (after trk_init), a1 = where the bytes go, d1.l = the room
|             there in bytes
|   out:      a1 = after the last byte written, d1.l = the room left;
|             d0.l = 0: the room is full, and a call with more room goes on
|                       where this one stopped
|             d0.l = TRK_END or TRK_ERROR, as from trk_next
|
| They change d0, d1, a0 and a1 only, and write nothing but the block and
| the stack: besides the return address, at most 80 bytes in trk_init and
| 52 in trk_next and trk_unpack. The track must lie wholly in memory. Where it
| is cut short, the routine reads zeros after its end, as decode does; a
| phrase record cut by the end is copied into the block with zeros after
| the bytes that are there. Counts are kept whole (32 bits).
| ---------------------------------------------------------------------

        .equ TRK_END, -1
        .equ TRK_ERROR, -2

        .equ S_FC, 0            | word: bytes left in this chunk, less 1; negative: refill
        .equ S_MODE, 2          | word: 1 where trk_init read the first run (a byte run has S_PPTR 0)
        .equ S_PPTR, 4          | long: a phrase run's next byte; 0 in a byte run
        .equ S_VAL, 8           | word: a byte run's byte
        .equ S_REPS, 10         | long: bytes or repetitions after this chunk
        .equ S_PSTART, 14       | long: the phrase's first byte
        .equ S_PLEN, 18         | word: the phrase's length
        .equ S_LEFT, 20         | word: bytes owed to the track's length
        .equ S_SRC, 22          | long: the bit stream's next byte
        .equ S_BITS, 26         | word: bits not yet taken, then a 1, then zeros (low byte)
        .equ S_END, 28          | long: the first byte after the track
        .equ S_ROOT, 32         | word: the root node's offset in the block
        .equ S_STUCK, 34        | word: 1 when zero bits decode to an empty phrase
        .equ S_STATUS, 36       | word: 0 while the track runs, else TRK_END or TRK_ERROR
        .equ S_LENGTH, 38       | word: the track's length
        .equ S_NEXT, 40         | word: the next run read ahead: 0 not yet, NEXT_READY,
                                | NEXT_NONE (none follows), NEXT_REFUSED
        .equ S_NLEAF, 42        | word: its leaf (a slot's value)
        .equ S_NCOUNT, 44       | long: its count
        .equ TRK_STATE_SIZE, 48
        .equ NEXT_READY, 1
        .equ NEXT_NONE, 2
        .equ NEXT_REFUSED, 3

        .equ TRK_MAX_NODES, 1 + 125 + 7 * 255
        .equ TRK_BLOCK_MAX, TRK_STATE_SIZE + 8 * 101 + 104 + 4 * TRK_MAX_NODES
        .equ MAX_CODE_BITS, 126
        .equ MAX_PHRASES, 100
        .equ MAX_PHRASE_LEN, 100
        .equ MAX_COUNT_BITS, 31
        .equ CHUNK, 32768       | bytes of a byte run given before the count is touched

| A node is two word slots (for a 0 bit and a 1 bit), at a 4-byte aligned
| offset in the block; a slot holds
|   0             no code goes on here (an unknown code)
|   0xxx xxxx xxxx xx00   the next node's offset (positive)
|   1000 0000 vvvv vvvv   a leaf for the byte value v
|   11xx xxxx xxxx x000   a leaf for a phrase: $C000 + its descriptor's offset
| so that the walk down the tree goes on while a slot is positive.
| A descriptor is 8 bytes: the phrase's first byte (long), its length (word).

| Carry = the next bit of the stream, from the byte buffer in d2 (its bits
| not yet taken, then a 1); the next byte is read only where the buffer
| is spent, so that a bit costs two instructions.
        .macro GET_BIT
        add.b   %d2,%d2
        bne.s   1001f
        bsr     next_bits
1001:
        .endm

        .text
        .globl trk_init, trk_next, trk_unpack, trk_ahead, trk_code_end

| The local names are the ones branched to, so that no branch inside the
| file leaves a relocation for the linker.
trk_next:
next_byte:
        subq.w  #1,(%a0)
        bmi.s   refill
        moveq   #0,%d0
        tst.l   S_PPTR(%a0)
        bne.s   1f
        move.b  S_VAL+1(%a0),%d0
        rts
1:      move.l  S_PPTR(%a0),%a1
        move.b  (%a1)+,%d0
        move.l  %a1,S_PPTR(%a0)
        rts

| The chunk or repetition is spent: the next is set up, and the call
| starts again on it.
refill:
        bsr.s   advance
        tst.l   %d0
        beq.s   next_byte
        rts

| Sets up what comes next: d0.l = 0, or the status (negative).
| Registers: a0 the block, a2 the bit stream, a3 its end, d2 the bit
| buffer, d3 the count, d4 the bytes a repetition adds.
advance:
        move.w  S_STATUS(%a0),%d0
        bne     stop_again
        movem.l %d2-%d5/%a2-%a3,-(%sp)
        move.l  S_REPS(%a0),%d3
        bne     run_goes_on
        move.l  S_SRC(%a0),%a2
        move.l  S_END(%a0),%a3
        move.w  S_BITS(%a0),%d2
        | A run read ahead (trk_ahead) is taken as it was read.
        move.w  S_NEXT(%a0),%d0
        beq.s   next_run
        clr.w   S_NEXT(%a0)
        subq.w  #NEXT_READY,%d0
        bne.s   1f
        move.l  S_NCOUNT(%a0),%d3
        move.w  S_NLEAF(%a0),%d1
        bra.s   leaf
1:      subq.w  #NEXT_NONE-NEXT_READY,%d0
        bne     refused

| Runs follow while the track's length is not reached; a run that adds no
| byte (a count of 0, an empty phrase) is read past at once.
next_run:
        tst.w   S_LEFT(%a0)
        beq     track_ended
        bsr     read_run
        bne     refused

leaf:
        btst    #14,%d1
        bne.s   phrase_leaf
        clr.l   S_PPTR(%a0)
        and.w   #0xFF,%d1
        move.w  %d1,S_VAL(%a0)
        moveq   #1,%d4
        bra.s   run_read
phrase_leaf:
        and.w   #0x3FFF,%d1
        move.l  0(%a0,%d1.w),%a1        | not 0 where the phrase has bytes
        move.l  %a1,S_PSTART(%a0)
        move.l  %a1,S_PPTR(%a0)
        move.w  4(%a0,%d1.w),%d4
        move.w  %d4,S_PLEN(%a0)

| d4 = the bytes a repetition adds. A run that adds none is read past; the
| others owe their bytes chunk by chunk and repetition by repetition.
run_read:
        tst.w   %d4
        beq     next_run
        tst.l   %d3
        beq     next_run
        move.l  %d3,%d0
        swap    %d0
        tst.w   %d0
        beq.s   run_starts
| A count of 65536 or more: decode refuses a run that takes its output past
| 2147483647 bytes. Before the run it holds the track's length less what
| is owed; the run adds count x d4.
huge_run:
        mulu.w  %d4,%d0         | the count's high word x d4
        cmp.l   #0x7FFF,%d0
        bhi     refused
        swap    %d0
        clr.w   %d0
        move.w  %d3,%d1
        mulu.w  %d4,%d1
        add.l   %d1,%d0
        bmi     refused
        moveq   #0,%d1
        move.w  S_LENGTH(%a0),%d1
        sub.w   S_LEFT(%a0),%d1
        add.l   %d1,%d0
        bmi     refused

run_starts:
        move.l  %a2,S_SRC(%a0)
        move.w  %d2,S_BITS(%a0)

| The next chunk or repetition of the run; d3 = what is still to come.
run_goes_on:
        tst.l   S_PPTR(%a0)
        bne.s   next_repetition
        move.l  #CHUNK,%d0
        cmp.l   %d0,%d3
        bcc.s   1f
        move.l  %d3,%d0
1:      sub.l   %d0,%d3
        move.l  %d3,S_REPS(%a0)
        bsr.s   owe_bytes
        move.w  %d0,(%a0)
        moveq   #0,%d0
        bra.s   give

next_repetition:
        subq.l  #1,%d3
        move.l  %d3,S_REPS(%a0)
        move.l  S_PSTART(%a0),S_PPTR(%a0)
        move.w  S_PLEN(%a0),%d0
        bsr.s   owe_bytes
        move.w  %d0,(%a0)
        moveq   #0,%d0
give:
        movem.l (%sp)+,%d2-%d5/%a2-%a3
        rts

| The d0.w bytes of a chunk or repetition come off what the track's length
| still owes, down to 0; d0 is kept. A run starts only while something is owed.
owe_bytes:
        sub.w   %d0,S_LEFT(%a0)
        bcc.s   1f
        clr.w   S_LEFT(%a0)
1:      rts

track_ended:
        moveq   #TRK_END,%d0
        bra.s   stop
refused:
        moveq   #TRK_ERROR,%d0
stop:
        move.w  %d0,S_STATUS(%a0)
        movem.l (%sp)+,%d2-%d5/%a2-%a3
stop_again:
        clr.w   (%a0)
        ext.l   %d0
        rts

| Reads a run's count and code from the bit stream (a2 its next byte, a3
| its end, d2 the bit buffer): d3 = the count, d1 = the leaf's slot and
| d0 = 0 (Z set), or d0 = TRK_ERROR (Z clear) where decode refuses the run.
| Changes d1, d3, d5 besides.
read_run:
        | Past the data with only zero bits left, where zero bits decode to
        | an empty phrase, no run would ever add a byte: decode refuses.
        tst.w   S_STUCK(%a0)
        beq.s   read_prefix
        cmp.l   %a3,%a2
        bcs.s   read_prefix
        move.b  %d2,%d0
        subq.b  #1,%d0
        and.b   %d2,%d0
        beq     run_refused
read_prefix:
        moveq   #1,%d3          | the short prefix 0: a count of 1
        GET_BIT
        bcc.s   read_code
        moveq   #3,%d1          | 1, then k more 1 bits, then 0: k + 3 count bits
1:      GET_BIT
        bcc.s   2f
        addq.w  #1,%d1
        cmp.w   #MAX_COUNT_BITS,%d1
        bls.s   1b
        bra     run_refused
2:      moveq   #0,%d3          | the count, least significant bit first
        moveq   #0,%d5
3:      GET_BIT
        bcc.s   4f
        bset    %d5,%d3
4:      addq.w  #1,%d5
        cmp.w   %d1,%d5
        bcs.s   3b

| The code: one bit a step down the tree, to a leaf.
read_code:
        move.w  S_ROOT(%a0),%d1
1:      GET_BIT
        bcc.s   2f
        addq.w  #2,%d1
2:      move.w  0(%a0,%d1.w),%d1
        bgt.s   1b
        beq.s   run_refused     | no code of the mapper begins so
        moveq   #0,%d0
        rts

run_refused:
        moveq   #TRK_ERROR,%d0
        rts

| trk_ahead   a0 = the stream's block: reads the run after the one under
|             way, so that the call of trk_next that needs it has it at
|             hand; nothing where it is read already, where no run follows
|             or where the track has stopped. A refusal is kept until the
|             run is reached. Changes d0 only.
trk_ahead:
        movem.l %d1-%d3/%d5/%a2-%a3,-(%sp)
        bsr.s   read_ahead
        movem.l (%sp)+,%d1-%d3/%d5/%a2-%a3
        rts

| trk_ahead's work, for a caller that keeps d1 to d3, d5, a2 and a3
| itself (they are changed here).
read_ahead:
        tst.w   S_NEXT(%a0)
        bne.s   9f
        tst.w   S_STATUS(%a0)
        bne.s   9f
        | A run follows where the one under way leaves something owed.
        move.l  S_REPS(%a0),%d3
        moveq   #0,%d0
        move.w  S_LEFT(%a0),%d0
        tst.l   S_PPTR(%a0)
        beq.s   1f
        cmp.l   #0xFFFF,%d3
        bhi.s   6f
        mulu.w  S_PLEN(%a0),%d3
1:      cmp.l   %d3,%d0
        bls.s   6f
        move.l  S_SRC(%a0),%a2
        move.l  S_END(%a0),%a3
        move.w  S_BITS(%a0),%d2
2:      bsr     read_run
        bne.s   7f
        btst    #14,%d1         | a run that adds no byte is read past
        beq.s   3f
        move.w  %d1,%d0
        and.w   #0x3FFF,%d0
        tst.w   4(%a0,%d0.w)    | the phrase's length
        beq.s   2b
3:      tst.l   %d3
        beq.s   2b
        move.l  %d3,S_NCOUNT(%a0)
        move.w  %d1,S_NLEAF(%a0)
        move.l  %a2,S_SRC(%a0)
        move.w  %d2,S_BITS(%a0)
        moveq   #NEXT_READY,%d0
        bra.s   8f
6:      moveq   #NEXT_NONE,%d0
        bra.s   8f
7:      moveq   #NEXT_REFUSED,%d0
8:      move.w  %d0,S_NEXT(%a0)
9:      rts

| The buffer spent: the next byte in d2, with the marker after its last
| bit, and carry = its first bit.
next_bits:
        bsr.s   track_byte
        move.b  %d0,%d2
        ori.b   #0x10,%ccr      | X = 1: the marker after the byte's last bit
        addx.b  %d2,%d2
1:      rts

| d0 = the track's byte at a2 and a2 on by one, or d0 = 0 past its end.
track_byte:
        moveq   #0,%d0
        cmp.l   %a3,%a2
        bcc.s   1f
        move.b  (%a2)+,%d0
1:      rts

| ---------------------------------------------------------------------
trk_unpack:
        movem.l %d2/%a2-%a3,-(%sp)
        move.l  %a0,%a3
        move.l  %a1,%a2
        move.l  %d1,%d2
1:      moveq   #0,%d0
        tst.l   %d2
        beq.s   2f
        move.l  %a3,%a0
        bsr     next_byte
        tst.l   %d0
        bmi.s   2f
        move.b  %d0,(%a2)+
        subq.l  #1,%d2
        bra.s   1b
2:      move.l  %a2,%a1
        move.l  %d2,%d1
        movem.l (%sp)+,%d2/%a2-%a3
        rts

| ---------------------------------------------------------------------
| Init's registers: a0 the block, a2 the track's next byte, a3 its end,
| a4 the mapper, d5 the entry count, d6 the phrase count, d7 the offset of
| the first descriptor, d4 the tables' next free offset.
trk_init:
        moveq   #1,%d1                  | the first run read too
        bra.s   init_block
| trk_init without reading the first run: the bit stream is left at its
| start (a frame routine reads runs its own way).
init_tables:
        moveq   #0,%d1
init_block:
        movem.l %d2-%d7/%a2-%a5,-(%sp)
        move.w  %d1,%d7
        move.l  %a0,%a2
        lea     0(%a0,%d0.l),%a3
        move.l  %a1,%a0
        moveq   #TRK_STATE_SIZE/2-1,%d1
1:      clr.w   (%a1)+
        dbra    %d1,1b
        move.w  %d7,S_MODE(%a0)         | whether the first run is read
        move.l  %a3,S_END(%a0)
        move.w  #0x80,S_BITS(%a0)       | no bit taken yet
        bsr     track_byte
        move.w  %d0,%d1
        lsl.w   #8,%d1
        bsr     track_byte
        or.w    %d0,%d1
        move.w  %d1,S_LENGTH(%a0)
        move.w  %d1,S_LEFT(%a0)
        bsr     track_byte
        move.w  %d0,%d5
        move.l  %a2,%a4
        | The checks decode makes on the mapper; d6 counts the phrases.
        moveq   #0,%d6
        move.w  %d5,%d3
        bra.s   2f
1:      bsr     track_byte      | bits
        move.b  %d0,%d1
        and.b   #0x7F,%d0
        cmp.b   #MAX_CODE_BITS,%d0
        bhi     init_refused
        bsr     track_byte      | code
        cmp.b   #0xFF,%d0
        beq     init_refused
        bsr     track_byte      | realbyte
        tst.b   %d1
        bpl.s   2f
        cmp.b   #MAX_PHRASES,%d0
        bcc     init_refused
        cmp.w   #MAX_PHRASES,%d6
        bcc     init_refused
        addq.w  #1,%d6
2:      dbra    %d3,1b
        | One descriptor for each phrase record, then one of length 0 for
        | the indexes that name no record.
        moveq   #TRK_STATE_SIZE,%d7
        move.w  %d6,%d4
        addq.w  #1,%d4
        lsl.w   #3,%d4
        add.w   %d7,%d4
        lea     0(%a0,%d7.w),%a1
        move.w  %d6,%d3
        bra.s   2f
1:      bsr     track_byte      | the phrase's length
        cmp.b   #MAX_PHRASE_LEN,%d0
        bhi     init_refused
        move.l  %a2,(%a1)+
        move.w  %d0,(%a1)+
        clr.w   (%a1)+
        bsr     skip_phrase
2:      dbra    %d3,1b
        clr.l   (%a1)+
        clr.l   (%a1)+
        move.l  %a2,S_SRC(%a0)  | the bit stream starts after the records
        bsr     new_node
        move.w  %d1,S_ROOT(%a0)
        | Each entry into the tree, in the mapper's order.
        move.l  %a2,-(%sp)
        move.l  %a4,%a2
        move.w  %d5,%d3
        bra.s   2f
1:      bsr     place_entry
2:      dbra    %d3,1b
        move.l  (%sp)+,%a2
        | Zero bits, as a cut track reads, follow the 0 slots from the root.
        move.w  S_ROOT(%a0),%d1
1:      move.w  0(%a0,%d1.w),%d1
        bgt.s   1b
        beq.s   3f
        btst    #14,%d1
        beq.s   3f
        and.w   #0x3FFF,%d1
        tst.w   4(%a0,%d1.w)
        bne.s   3f
        move.w  #1,S_STUCK(%a0)
3:      clr.l   S_REPS(%a0)
        | The first run is read now, so that the first frame need not: a
        | track that ends or is refused there says so at the first call.
        tst.w   S_MODE(%a0)
        beq.s   4f
        bsr     advance
4:      lea     0(%a0,%d4.w),%a1
        moveq   #0,%d0
        movem.l (%sp)+,%d2-%d7/%a2-%a5
        rts
init_refused:
        move.w  #TRK_ERROR,S_STATUS(%a0)
        moveq   #TRK_ERROR,%d0
        movem.l (%sp)+,%d2-%d7/%a2-%a5
        rts

| Moves a2 past a phrase record's d0 bytes. A record that the track's end
| cuts is copied to the tables with zeros for its missing bytes, and its
| descriptor (a1 - 8) points at the copy.
skip_phrase:
        lea     0(%a2,%d0.w),%a5
        cmp.l   %a3,%a5
        bhi.s   1f
        move.l  %a5,%a2
        rts
1:      lea     0(%a0,%d4.w),%a5
        move.l  %a5,-8(%a1)
        move.w  %d0,%d2
        addq.w  #3,%d0
        and.w   #0xFFFC,%d0
        add.w   %d0,%d4         | the tables go on after the copy
        subq.w  #1,%d2
2:      bsr     track_byte
        move.b  %d0,(%a5)+
        dbra    %d2,2b
        rts

| d1 = the offset of a new node, all zero.
new_node:
        move.w  %d4,%d1
        clr.l   0(%a0,%d4.w)
        addq.w  #4,%d4
        rts

| Puts the mapper entry at a2 into the tree. A leaf met on the way is a
| shorter code that wins, so this entry never matches; at the last bit the
| leaf is stored whatever the slot held, since a later entry with the same
| code wins and a shorter code wins over the longer ones below it.
| d1 the node, d2 the code's bits from the top, d5 the zero bits before
| them, d3 the bits after this one, a4 the leaf.
place_entry:
        move.w  %d3,-(%sp)
        bsr     track_byte
        move.b  %d0,%d1         | bits
        bsr     track_byte
        move.w  %d0,%d2         | code
        bsr     track_byte      | realbyte
        moveq   #0x7F,%d3
        and.b   %d1,%d3         | the code's length
        beq.s   9f              | a code of no bits never matches
        tst.b   %d1
        bmi.s   1f
        or.w    #0x8000,%d0
        bra.s   2f
1:      cmp.w   %d6,%d0
        bcs.s   3f
        move.w  %d6,%d0         | the empty descriptor
3:      lsl.w   #3,%d0
        add.w   %d7,%d0
        or.w    #0xC000,%d0
2:      move.w  %d0,%a4
        move.w  %d3,%d5
        subq.w  #8,%d5
        bcc.s   4f
        move.w  %d2,%d0         | shorter than 8 bits: the code must fit
        lsr.w   %d3,%d0
        bne.s   9f              | it does not: never matches
        neg.w   %d5
        lsl.b   %d5,%d2
        moveq   #0,%d5
4:      move.w  S_ROOT(%a0),%d1
        subq.w  #1,%d3
5:      tst.w   %d5             | the next bit in carry
        beq.s   6f
        subq.w  #1,%d5          | a leading zero (no borrow: carry clear)
        bra.s   7f
6:      add.b   %d2,%d2
7:      bcc.s   8f
        addq.w  #2,%d1          | d1 = the bit's slot
8:      tst.w   %d3
        beq.s   last_bit
        move.w  0(%a0,%d1.w),%d0
        bmi.s   9f              | a shorter code covers this one
        bne.s   10f
        move.w  %d4,%d0
        clr.l   0(%a0,%d4.w)
        addq.w  #4,%d4
        move.w  %d0,0(%a0,%d1.w)
10:     move.w  %d0,%d1
        subq.w  #1,%d3
        bra.s   5b
last_bit:
        move.w  %a4,0(%a0,%d1.w)
9:      move.w  (%sp)+,%d3
        rts

trk_code_end:
