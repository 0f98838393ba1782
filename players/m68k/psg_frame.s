| psg_frame.s - the 68000 frame routine: plays a tune of 14 packed tracks on
| the YM2149 of an Atari ST, one frame a call, and goes on from the tune's
| loop frame at its end. The ST program (st_player.s) and the SNDH file
| are built on it.
|
| GNU as (-m68000), position independent: only PC-relative calls and data,
| so that its bytes run wherever they are put. It includes the unpacker
| (trkstream.s, found through the assembler's -I), so this file alone is
| the routine.
|
| ---------------------------------------------------------------------
| frame_init   a0 = the tune's table: 14 rows, one a register from 0, of the
|                   track's address (long) and its size in bytes (long)
|              a1 = the state space, FRAME_STATE_SIZE bytes (even address)
|              d0.l = the frame to go on from after the last (the loop
|                   frame); -1, or any frame at or past the end, plays once
|   out:       d0.l = 0 and Z set: ready; d0.l = TRK_ERROR and Z clear:
|                   a track is refused (it would be refused by decode)
|              The chip is not touched. The tune's length is its first
|              track's (every track of a tune has the same).
|
| frame_play   a1 = the state space
|   out:       d0.l = 0 and Z set: a frame was written;
|              d0.l = TRK_END: a tune that plays once has ended (nothing
|                   written; every later call says the same)
|              d0.l = TRK_ERROR: a track is refused here (decode refuses it
|                   at the same byte); nothing more is written
|   It writes the frame's registers to the chip, each with one long write
|   to $FF8800: the register number in the high byte (the select), its
|   value two bytes on ($FF8802, the write). Each value is masked to the
|   chip's widths (tone coarse 4 bits, noise 5, volumes 5, envelope shape
|   4); register 7's port bits (6 and 7, the I/O ports' directions) are
|   read back from the chip and kept; register 13 is written in every
|   frame where its byte is not $FF (a write restarts the envelope), and
|   never where it is. Any other register is written only where its value
|   differs from the one last written (the first frame writes them all).
|   The read of register 7 is a select, then a read: call frame_play with
|   the interrupts masked that use the chip (the ST's VBL and timer C do),
|   as a player's interrupt handler is.
|
| frame_silence  the three volumes (registers 8 to 10) to 0, and the
|              state space (a1) told so, so that a later frame_play writes
|              them again.
|
| All three change d0 only (the flags too) and use at most 140 bytes of
| stack besides the return address. Looping costs no track bytes: when the
| loop frame is first played, the streams' state (F_SAVE) is saved in the
| state space, and after the last frame it is put back.
| The state space: F_FIRST_BLOCK bytes, then each stream's block (P_SIZE
| bytes, the unpacker's block as trk_init lays it out, 4 bytes a byte of
| the track's phrase records and 4 a record, plus 4); FRAME_STATE_SIZE is
| what the largest tracks need. Each stream's next runs are read ahead
| into a queue: in frame_init, then after each frame's writes, those of
| the streams whose queue is empty first, within a budget less what the
| frame itself cost, so that the frames where several streams start runs
| find them read.
| ---------------------------------------------------------------------

        .equ STREAMS, 14
        .equ MIXER, 7
        .equ ENVELOPE_SHAPE, 13
        .equ NOT_WRITTEN, 0xFF
        .equ PSG, 0xFFFF8800            | $FF8800 on the ST's 24-bit bus
        .equ LONGEST_PIECE, 255         | frames a countdown holds
        | What a frame may spend on reading runs ahead, in units of about
        | 100 cycles: the budget, less one a segment, two a mark, SLOW_COST
        | a segment taken off the common path, and READ_COST a run read
        | ahead.
        .equ AHEAD_BUDGET, 18
        .equ SLOW_COST, 3
        .equ READ_COST, 5

| A stream plays segments: a value held for some frames. A segment is a
| long ready for the chip: the register in the high byte, the value two
| bytes on, the frames it lasts in the low byte (the chip ignores the odd
| bytes). A long with bit 31 set is a mark: the kind in its second byte,
| frames in its low byte.
        .equ MARK, 0x80000000
        .equ K_END, 1                   | a phrase's segments end here
        .equ K_RUN, 2                   | a byte run's segment ends here
        .equ K_SKIP, 3                  | register 13's $FF bytes: frames without a write
| At init each phrase of a track becomes its segments (the register's
| mask applied, equal neighbours joined; register 13's bytes a segment
| each, its $FF bytes a K_SKIP), then a K_END; a byte run's segment is
| made in its queue entry. Two segments in a row never hold the same
| value, so the common path writes without comparing; where a run or a
| repetition starts, the value is compared with the one before.
| Each stream's next runs are read ahead (prepare) into a queue of
| QUEUE_DEPTH - 1 entries, their bytes already off what the track's
| length owes, so that a run starts in a few moves. A ring of
| QUEUE_DEPTH entries holds them and the run under way (whose byte run
| segment is in its entry).
| A stream's block: P_SIZE bytes of the player's, the unpacker's block
| (trkstream.s), then the phrases' segments.
        .equ QUEUE_DEPTH, 8
        .equ LOW_WATER, 4               | a queue shorter is filled again
        .equ E_SEG, 0                   | long: the run's first segment
        .equ E_LEFT, 4                  | long: its F_LEFT
        .equ E_LIST, 8                  | long: its F_LIST
        .equ E_NEXT, 12                 | long: the next entry of the ring
        .equ E_RUN, 16                  | long: a byte run's segment
        .equ E_MARK, 20                 | long: K_RUN
        .equ E_SRC, 24                  | long: the unpacker's S_SRC before the run was read
        .equ E_BITS, 28                 | word: its S_BITS
        .equ E_SLEFT, 30                | word: its S_LEFT
        .equ E_SIZE, 32
        .equ P_QUEUE, 0
        .equ P_SIZE, P_QUEUE + QUEUE_DEPTH * E_SIZE
        | A phrase descriptor's last word (unused by the unpacker) holds its
        | segments' offset from the unpacker's block.
        .equ D_SEGMENTS, 6
        .equ LISTS_MAX, 4 * (100 * 100 + 101)   | bytes of a track's segments at most

        | The state space.
        .equ F_COUNT, 0                 | 14 bytes: frames until each stream's next segment
        .equ F_QN, 16                   | 14 bytes: the entries in each stream's queue
        .equ F_SEG, 32                  | 14 longs: each stream's next segment (the one
                                        | under way is the long before it)
        .equ F_CHIP, 88                 | 14 words: the chip's value, for the frames that
                                        | compare every register; $FF00 unknown
        .equ F_BLOCKS, 116              | 14 longs: each stream's unpacker block
        .equ F_LEFT, 172                | 14 longs: a byte run's frames after this segment,
                                        | or a phrase's repetitions after this one
        .equ F_LIST, 228                | 14 longs: the phrase's first segment
        .equ F_QHEAD, 284               | 14 longs: each queue's first entry
        .equ F_QTAIL, 340               | 14 longs: the entry after its last
        .equ F_URGENT, 396              | word: the streams whose queue is empty (bit r)
        .equ F_FRAME, 400               | long: the frame played, in a checked frame
        .equ F_FRAMES, 404              | long: the tune's frames
        .equ F_LOOP, 408                | long: the loop frame, or -1
        .equ F_STATUS, 412              | word: 0, TRK_END or TRK_ERROR
        .equ F_SAVED, 414               | byte: not 0 once the loop frame is saved
        .equ F_FULL, 415                | byte: not 0 where the next frame compares every
                                        | register (the first, after the loop or a silence)
        .equ F_WANT, 416                | word: the streams whose queue is not full (bit r)
        .equ F_PLAYED, 418              | byte: not 0 once a frame was played
        .equ F_CUR, 420                 | 14 longs: the queue entry of the run under way
        .equ F_TOGO, 476                | long: the frames after this one that need no check
                                        | (0: the next is checked: the end, the loop frame,
                                        | a stop, a frame that compares every register)
        .equ F_NEXTCHECK, 480           | long: the frame checked next (the next frame to
                                        | play is F_NEXTCHECK - F_TOGO)
        .equ F_SAVE, 484                | the streams at the loop frame: F_COUNT to F_CHIP,
                                        | F_LEFT and F_LIST, F_CUR, then SAVE_STREAM bytes a
                                        | stream (the run's segment, the unpacker as it was
                                        | before the runs read ahead: S_SRC, S_BITS, S_LEFT,
                                        | S_NEXT), so that the queues start empty again
        .equ SAVED_HEAD, F_CHIP - F_COUNT + F_QHEAD - F_LEFT + 4 * STREAMS
        .equ SAVE_STREAM, 14
        .equ F_FIRST_BLOCK, F_SAVE + SAVED_HEAD + STREAMS * SAVE_STREAM
        .equ STREAM_BLOCK_MAX, P_SIZE + TRK_BLOCK_MAX + LISTS_MAX
        .equ FRAME_STATE_SIZE, F_FIRST_BLOCK + STREAMS * STREAM_BLOCK_MAX

        .text
        .globl frame_init, frame_play, frame_silence, frame_code_end, FRAME_STATE_SIZE
        .globl F_FIRST_BLOCK, P_SIZE

frame_init:
        movem.l %d1-%d7/%a0-%a6,-(%sp)
        move.l  %a1,%a5
        move.l  %a0,%a4
        move.l  %d0,F_LOOP(%a5)
        clr.l   F_FRAME(%a5)
        clr.l   F_STATUS(%a5)           | and F_SAVED, F_FULL
        st      F_FULL(%a5)
        clr.l   F_TOGO(%a5)
        clr.l   F_NEXTCHECK(%a5)
        clr.l   F_WANT(%a5)             | and F_PLAYED
        lea     F_FIRST_BLOCK(%a5),%a1
        moveq   #0,%d7                  | the register
1:      lea     P_SIZE(%a1),%a1
        move.w  %d7,%d1
        lsl.w   #2,%d1
        move.l  %a1,F_BLOCKS(%a5,%d1.w)
        move.l  (%a4)+,%a0
        move.l  (%a4)+,%d0
        bsr     init_tables             | a0 = the block, a1 = after it
        bne     9f
        bsr     make_segments           | a1 = after them
        move.w  %d7,%d1
        add.w   %d1,%d1
        move.w  #0xFF00,F_CHIP(%a5,%d1.w)
        move.b  #1,F_COUNT(%a5,%d7.w)   | a segment in the first frame
        | The queue's ring, empty.
        lea     P_QUEUE-P_SIZE(%a0),%a2
        moveq   #QUEUE_DEPTH-1,%d0
3:      lea     E_SIZE(%a2),%a3
        move.l  %a3,E_NEXT(%a2)
        move.l  #MARK+(K_RUN<<16),E_MARK(%a2)
        move.l  %a3,%a2
        dbra    %d0,3b
        lea     P_QUEUE-P_SIZE(%a0),%a2
        move.l  %a2,E_NEXT-E_SIZE(%a3)
        move.w  %d7,%d1
        lsl.w   #2,%d1
        lea     F_QHEAD(%a5),%a3
        move.l  %a2,0(%a3,%d1.w)
        move.l  %a2,F_QTAIL-F_QHEAD(%a3,%d1.w)
        lea     F_CUR(%a5),%a3
        move.l  %a2,0(%a3,%d1.w)
        lea     F_QHEAD(%a5),%a3
        clr.b   F_QN(%a5,%d7.w)
        lea     E_MARK(%a2),%a2
        move.l  %a2,F_SEG(%a5,%d1.w)
        clr.l   F_LEFT-F_QHEAD(%a3,%d1.w)
        | The first run set up, and the next read, since the first frame
        | starts every stream. A stream that stops at its first run does
        | so in the first frame, from its K_RUN.
        move.l  %a1,-(%sp)
        bsr     start_run
        bne.s   2f
        move.w  %d7,%d1
        lsl.w   #2,%d1
        move.l  %a2,F_SEG(%a5,%d1.w)
        move.w  #-32768,%d6             | the queue filled
        bsr     prepare
2:      move.l  (%sp)+,%a1
        addq.w  #1,%d7
        cmp.w   #STREAMS,%d7
        bne     1b
        clr.w   F_WANT(%a5)
        clr.w   F_URGENT(%a5)
        move.l  F_BLOCKS(%a5),%a0
        moveq   #0,%d0
        move.w  S_LENGTH(%a0),%d0
        move.l  %d0,F_FRAMES(%a5)
        moveq   #0,%d0
        bra.s   10f
9:      move.w  %d0,F_STATUS(%a5)
10:     movem.l (%sp)+,%d1-%d7/%a0-%a6
        tst.l   %d0
        rts

| A stream's segments at the frame where the countdown ends; the others
| cost a decrement. A phrase's next repetition and a run read ahead
| start here too; the rest goes through slow_segment.
        .macro STREAM r
        subq.b  #1,(%a4)+
        bne     .Lnext\@
        move.l  F_SEG+4*\r(%a1),%a2
        move.l  (%a2)+,%d0
        bmi     .Lmark\@
.Lwrite\@:
        .if \r == MIXER
        bsr     port_bits
        .endif
        move.l  %d0,(%a6)
.Lcount\@:
        addq.w  #1,%d6                  | the frame's cost, for the budget
        move.b  %d0,-1(%a4)
        move.l  %a2,F_SEG+4*\r(%a1)
        bra     .Lnext\@
.Lmark\@:
        addq.w  #2,%d6
        move.b  -6(%a2),%d1             | the value the chip holds
        swap    %d0
        cmp.b   #K_END,%d0
        bne     .Lrun\@
        move.l  F_LEFT+4*\r(%a1),%d0   | a phrase's next repetition
        beq     .Lstart\@
        subq.l  #1,%d0
        move.l  %d0,F_LEFT+4*\r(%a1)
        move.l  F_LIST+4*\r(%a1),%a2
        bra     .Lfirst\@
.Lrun\@:
        cmp.b   #K_RUN,%d0
        bne     .Lslow\@
        move.l  F_LEFT+4*\r(%a1),%d0
        beq     .Lstart\@
        .if \r == ENVELOPE_SHAPE
        bra     .Lslow\@
        .else
        | The byte run goes on, LONGEST_PIECE frames at most, unwritten.
        move.l  #LONGEST_PIECE,%d1
        cmp.l   %d1,%d0
        bcc     1f
        move.l  %d0,%d1
1:      sub.l   %d1,%d0
        move.l  %d0,F_LEFT+4*\r(%a1)
        move.b  %d1,-1(%a4)
        subq.l  #4,%a2
        move.l  %a2,F_SEG+4*\r(%a1)
        bra     .Lnext\@
        .endif
.Lstart\@:
        tst.b   F_QN+\r(%a1)           | the next run, read ahead
        beq     .Lslow\@
        move.l  F_QHEAD+4*\r(%a1),%a2
        move.l  %a2,F_CUR+4*\r(%a1)
        move.l  E_NEXT(%a2),F_QHEAD+4*\r(%a1)
        move.l  E_LEFT(%a2),F_LEFT+4*\r(%a1)
        move.l  E_LIST(%a2),F_LIST+4*\r(%a1)
        move.l  (%a2),%a2
        subq.b  #1,F_QN+\r(%a1)
        bne     1f
        bset    #\r&7,F_URGENT+1-\r/8(%a1)
1:      cmp.b   #LOW_WATER,F_QN+\r(%a1)
        bcc     .Lfirst\@
        bset    #\r&7,F_WANT+1-\r/8(%a1)  | more to be read ahead
.Lfirst\@:
        move.l  (%a2)+,%d0
        bmi     .Lslow\@
        .if \r != ENVELOPE_SHAPE
        move.w  %d0,-(%sp)
        cmp.b   (%sp)+,%d1
        beq     .Lcount\@               | the chip holds it already
        .endif
        bra     .Lwrite\@
.Lslow\@:
        subq.l  #4,%a2
        bsr     slow_segment
        bne     stream_stopped
.Lnext\@:
        .endm

| It uses d1, d6, a2, a4 and a6; the paths off the common one keep what
| they use besides.
frame_play:
        movem.l %d1/%d6/%a2/%a4/%a6,-(%sp)
        subq.l  #1,F_TOGO(%a1)
        bmi     checked_frame
        lea     PSG.w,%a6
        lea     F_COUNT(%a1),%a4
        moveq   #0,%d6                  | what the frame spent off the common path
common_frame:
        STREAM  0
        STREAM  1
        STREAM  2
        STREAM  3
        STREAM  4
        STREAM  5
        STREAM  6
        STREAM  7
        STREAM  8
        STREAM  9
        STREAM  10
        STREAM  11
        STREAM  12
        STREAM  13
        bra     read_runs_ahead

stream_stopped:
        move.w  %d0,F_STATUS(%a1)
        clr.l   F_TOGO(%a1)
        bra.s   frame_done
tune_ended:
        moveq   #TRK_END,%d0
        move.w  %d0,F_STATUS(%a1)
frame_done:
        ext.l   %d0
        movem.l (%sp)+,%d1/%d6/%a2/%a4/%a6
        tst.l   %d0
        rts

| A frame after F_TOGO's: the tune stopped, its end, the loop frame;
| then F_TOGO anew, up to the end or the loop frame not yet saved.
checked_frame:
        clr.l   F_TOGO(%a1)
        move.l  F_NEXTCHECK(%a1),F_FRAME(%a1)
        move.w  F_STATUS(%a1),%d0
        bne     frame_done
        move.l  F_FRAME(%a1),%d0
        cmp.l   F_FRAMES(%a1),%d0
        bcc.s   at_end
        cmp.l   F_LOOP(%a1),%d0
        beq.s   at_loop
play_it:
        move.l  F_FRAMES(%a1),%d0
        sub.l   F_FRAME(%a1),%d0
        subq.l  #1,%d0                  | the frames after this one, to the end
        tst.b   F_SAVED(%a1)
        bne.s   1f
        move.l  F_LOOP(%a1),%d1
        sub.l   F_FRAME(%a1),%d1
        ble.s   1f                      | the loop frame is behind (or none: -1)
        subq.l  #1,%d1
        cmp.l   %d0,%d1
        bcc.s   1f
        move.l  %d1,%d0
1:      move.l  %d0,F_TOGO(%a1)
        addq.l  #1,%d0
        add.l   F_FRAME(%a1),%d0
        move.l  %d0,F_NEXTCHECK(%a1)
        lea     PSG.w,%a6
        lea     F_COUNT(%a1),%a4
        moveq   #0,%d6
        tst.b   F_FULL(%a1)
        bne     full_frame
        bra     common_frame
| After the last frame: the loop frame's state back, or the end.
at_end: move.l  F_LOOP(%a1),%d0
        cmp.l   F_FRAMES(%a1),%d0
        bcc.s   tune_ended
        move.l  %d0,F_FRAME(%a1)
        bsr     chip_from_streams
        st      F_FULL(%a1)
        bsr     restore_streams
        move.w  #(1<<STREAMS)-1,F_WANT(%a1)
        bra     play_it
| The loop frame, first reached: each stream's state kept.
at_loop:
        tst.b   F_SAVED(%a1)
        bne     play_it
        st      F_SAVED(%a1)
        bsr     save_streams
        bra     play_it

| A frame that compares every register with what the chip holds.
full_frame:
        movem.l %d2-%d5/%d7/%a0/%a3/%a5,-(%sp)
        clr.b   F_FULL(%a1)
        st      F_PLAYED(%a1)
        move.l  %a1,%a5
        moveq   #0,%d7
1:      move.w  %d7,%d1
        lsl.w   #2,%d1
        move.l  F_SEG(%a5,%d1.w),%a2
        subq.b  #1,(%a4)+
        bne.s   2f
        addq.w  #SLOW_COST,%d6
        bsr     take
        bne.s   3f
        bra.s   4f
        | The segment under way goes on: written where the chip differs.
2:      cmp.w   #ENVELOPE_SHAPE,%d7
        beq.s   4f
        moveq   #0,%d2
        move.b  -2(%a2),%d2
        move.w  %d7,%d1
        add.w   %d1,%d1
        cmp.w   F_CHIP(%a5,%d1.w),%d2
        beq.s   4f
        move.w  %d2,F_CHIP(%a5,%d1.w)
        move.l  -4(%a2),%d0
        cmp.w   #MIXER,%d7
        bne.s   5f
        bsr     port_bits
5:      move.l  %d0,(%a6)
4:      addq.w  #1,%d7
        cmp.w   #STREAMS,%d7
        bne.s   1b
        moveq   #0,%d0
3:      movem.l (%sp)+,%d2-%d5/%d7/%a0/%a3/%a5
        tst.l   %d0
        bne     stream_stopped

| After the frame's writes: the next run of the lowest streams that want
| one read ahead, while the frame's budget lasts (AHEAD_BUDGET less what
| it spent, d6): the frames that cost least read the most.
read_runs_ahead:
        move.w  F_WANT(%a1),%d0
        beq     4f
        sub.w   #AHEAD_BUDGET,%d6
        bge     4f
        movem.l %d2-%d5/%d7/%a0/%a3/%a5,-(%sp)
        move.l  %a1,%a5
        | The streams whose queue is empty first, then the others.
1:      move.w  F_URGENT(%a1),%d0
        and.w   F_WANT(%a1),%d0
        bne.s   6f
        move.w  F_WANT(%a1),%d0
        beq.s   5f
6:      moveq   #0,%d1
        lea     lowest_bit(%pc),%a3
        move.b  %d0,%d1
        bne.s   2f
        move.w  %d0,%d1                 | none of registers 0 to 7
        lsr.w   #8,%d1
        move.b  0(%a3,%d1.w),%d1
        addq.w  #8,%d1
        bra.s   3f
2:      move.b  0(%a3,%d1.w),%d1
3:      move.w  %d1,%d7
        add.w   %d1,%d1
        add.w   %d1,%d1
        move.l  F_BLOCKS(%a1,%d1.w),%a0
        move.b  F_QN(%a1,%d7.w),-(%sp)
        bsr     prepare                 | what it reads comes off the budget
        move.b  (%sp)+,%d2
        move.b  F_QN(%a1,%d7.w),%d1
        cmp.b   %d1,%d2
        beq.s   7f                      | none follows, or the track stops there
        cmp.b   #QUEUE_DEPTH-1,%d1
        bcs.s   8f
        move.w  F_WANT(%a1),%d0         | the queue is full
        bclr    %d7,%d0
        move.w  %d0,F_WANT(%a1)
        bra.s   8f
7:      move.w  F_WANT(%a1),%d0
        bclr    %d7,%d0
        move.w  %d0,F_WANT(%a1)
        move.w  F_URGENT(%a1),%d0
        bclr    %d7,%d0
        move.w  %d0,F_URGENT(%a1)
8:      tst.w   %d6
        blt.s   1b
5:      movem.l (%sp)+,%d2-%d5/%d7/%a0/%a3/%a5
4:      movem.l (%sp)+,%d1/%d6/%a2/%a4/%a6
        moveq   #0,%d0
        rts

| The common path met a mark (a2 at it, a4 after the stream's count):
| what the chip holds is the segment before it. d0 = 0 (Z set), or the
| stream's status.
slow_segment:
        movem.l %d2-%d5/%d7/%a0/%a3/%a5,-(%sp)
        move.l  %a1,%a5
        move.l  %a4,%d7
        sub.l   %a5,%d7
        subq.w  #F_COUNT+1,%d7          | the register
        move.w  %d7,%d1
        add.w   %d1,%d1
        moveq   #0,%d0
        move.b  -2(%a2),%d0
        move.w  %d0,F_CHIP(%a5,%d1.w)
        addq.w  #SLOW_COST,%d6
        bsr.s   take
        movem.l (%sp)+,%d2-%d5/%d7/%a0/%a3/%a5
        tst.l   %d0
        rts

| Takes the stream's next segment, at a2: d7 the register, a4 after its
| count, a5 the state space. A segment's value is written where it is
| not the chip's (register 13's always); a mark goes on to the next
| segment, repetition or run. d0 = 0 (Z set) or the stream's status.
| Changes d1-d5, a0, a2, a3.
take:
        move.l  (%a2)+,%d0
        bmi.s   take_mark
take_segment:                           | d0 the segment, a2 after it
        cmp.w   #ENVELOPE_SHAPE,%d7
        beq.s   2f                      | written whatever the chip holds
        move.w  %d7,%d1
        add.w   %d1,%d1
        move.w  %d0,%d2
        lsr.w   #8,%d2                  | the value
        cmp.w   F_CHIP(%a5,%d1.w),%d2
        beq.s   3f
        move.w  %d2,F_CHIP(%a5,%d1.w)
        cmp.w   #MIXER,%d7
        bne.s   2f
        bsr     port_bits
2:      move.l  %d0,(%a6)
3:      move.b  %d0,-1(%a4)             | its frames
        move.w  %d7,%d1
        lsl.w   #2,%d1
        move.l  %a2,F_SEG(%a5,%d1.w)
        moveq   #0,%d0
        rts
take_mark:
        move.w  %d7,%d1
        lsl.w   #2,%d1
        move.l  F_BLOCKS(%a5,%d1.w),%a0
        swap    %d0
        cmp.b   #K_END,%d0
        beq.s   phrase_end
        cmp.b   #K_RUN,%d0
        beq.s   run_end
        | K_SKIP: frames without a write
        swap    %d0
        move.b  %d0,-1(%a4)
        move.l  %a2,F_SEG(%a5,%d1.w)
        moveq   #0,%d0
        rts
phrase_end:
        lea     F_LEFT(%a5),%a3
        move.l  0(%a3,%d1.w),%d3
        beq.s   run_next
        subq.l  #1,%d3
        move.l  %d3,0(%a3,%d1.w)
        lea     F_LIST(%a5),%a3
        move.l  0(%a3,%d1.w),%a2
        bra     take
| A byte run goes on for at most LONGEST_PIECE frames more (register
| 13's bytes but $FF for one: each frame writes it). Its segment is the
| long before the mark.
run_end:
        lea     F_LEFT(%a5),%a3
        move.l  0(%a3,%d1.w),%d3
        beq.s   run_next
        move.l  #LONGEST_PIECE,%d2
        cmp.l   %d2,%d3
        bcc.s   1f
        move.l  %d3,%d2
1:      subq.l  #8,%a2
        move.l  (%a2)+,%d0
        bmi.s   2f
        cmp.w   #ENVELOPE_SHAPE,%d7
        bne.s   2f
        moveq   #1,%d2
2:      sub.l   %d2,%d3
        move.l  %d3,0(%a3,%d1.w)
        move.b  %d2,%d0
        tst.l   %d0
        bpl     take_segment
        move.b  %d2,-1(%a4)             | register 13's $FF
        move.l  %a2,F_SEG(%a5,%d1.w)
        moveq   #0,%d0
        rts
run_next:
        bsr.s   start_run
        beq     take
        rts

| The stream's next run started (a0 its block, d7 the register, a5 the
| state space): a2 = its first segment and d0 = 0 (Z set), or d0 = the
| status where the track ends or is refused. It is taken as read ahead,
| or read now. Changes d1-d5, a2, a3.
start_run:
        tst.b   F_QN(%a5,%d7.w)
        bne.s   1f
        move.w  %d6,-(%sp)
        moveq   #0,%d6                  | one run
        bsr     prepare
        move.w  (%sp)+,%d6
        tst.b   F_QN(%a5,%d7.w)
        beq.s   3f
1:      move.w  %d7,%d1
        lsl.w   #2,%d1
        lea     F_QHEAD(%a5),%a3
        move.l  0(%a3,%d1.w),%a2
        move.l  E_NEXT(%a2),0(%a3,%d1.w)
        move.l  E_LEFT(%a2),F_LEFT-F_QHEAD(%a3,%d1.w)
        move.l  E_LIST(%a2),F_LIST-F_QHEAD(%a3,%d1.w)
        lea     F_CUR(%a5),%a3
        move.l  %a2,0(%a3,%d1.w)
        move.l  (%a2),%a2
        move.w  F_WANT(%a5),%d1         | more to be read ahead
        bset    %d7,%d1
        move.w  %d1,F_WANT(%a5)
        subq.b  #1,F_QN(%a5,%d7.w)
        bne.s   2f
        move.w  F_URGENT(%a5),%d1
        bset    %d7,%d1
        move.w  %d1,F_URGENT(%a5)
2:      moveq   #0,%d0
        rts
        | None read: the track's end, or decode's refusal.
3:      move.w  S_STATUS(%a0),%d0
        bne.s   7f
        cmp.w   #NEXT_NONE,S_NEXT(%a0)
        bne.s   5f
        moveq   #TRK_END,%d0
        bra.s   6f
5:      moveq   #TRK_ERROR,%d0
6:      move.w  %d0,S_STATUS(%a0)
7:      ext.l   %d0
        rts

| The stream's next runs read ahead (a0 its block, d7 the register, a5
| the state space) into its queue, their bytes off what the track's
| length owes, until the queue is full or the budget is spent (d6: each
| run adds READ_COST, and the reading stops when d6 is no longer
| negative; at least one run is read). Nothing where no run follows or
| the track stops there (S_NEXT or S_STATUS says so, for start_run).
| Changes d0-d5, a2, a3, and a1 = a5.
prepare:
        moveq   #QUEUE_DEPTH-1,%d0
        sub.b   F_QN(%a5,%d7.w),%d0     | the entries free
        bls     9f
        tst.w   S_STATUS(%a0)
        bne     9f
        tst.w   S_NEXT(%a0)
        bne     9f
        swap    %d6                     | d6's high word: the entries free
        move.w  %d0,%d6
        swap    %d6
        move.w  %d7,%d0
        lsl.w   #2,%d0
        lea     F_QTAIL(%a5),%a1
        move.l  0(%a1,%d0.w),%a1        | the queue's next entry
        move.l  S_SRC(%a0),%a2
        move.l  S_END(%a0),%a3
        move.w  S_BITS(%a0),%d2
        | A run follows while the track's length is owed something. The
        | entry keeps the unpacker as it was before the run.
1:      move.l  %a2,E_SRC(%a1)
        move.w  %d2,E_BITS(%a1)
        move.w  S_LEFT(%a0),E_SLEFT(%a1)
        tst.w   S_LEFT(%a0)
        bne.s   2f
        move.w  #NEXT_NONE,S_NEXT(%a0)
        bra     7f
2:      bsr     read_run
        bne     8f
        tst.l   %d3                     | a run that adds no byte is read past
        beq.s   2b
        btst    #14,%d1
        beq.s   3f
        and.w   #0x3FFF,%d1
        moveq   #0,%d4
        move.w  4(%a0,%d1.w),%d4        | the phrase's length
        beq.s   2b
        bsr     owe
        bne     8f
        subq.l  #1,%d3                  | the repetitions after the first
        moveq   #0,%d0
        move.w  D_SEGMENTS(%a0,%d1.w),%d0
        add.l   %a0,%d0                 | its segments
        move.l  %d0,%d1
        bra.s   5f
        | A byte run: its segment, for at most LONGEST_PIECE frames
        | (register 13's bytes but $FF for one: each frame writes it).
3:      moveq   #1,%d4
        bsr     owe
        bne     8f
        move.l  #LONGEST_PIECE,%d4
        cmp.l   %d4,%d3
        bcc.s   4f
        move.l  %d3,%d4
4:      cmp.w   #ENVELOPE_SHAPE,%d7
        bne.s   41f
        cmp.b   #NOT_WRITTEN,%d1
        bne.s   42f
        move.l  #MARK+(K_SKIP<<16),%d0
        bra.s   43f
42:     moveq   #1,%d4
41:     move.l  %a2,-(%sp)
        lea     widths(%pc),%a2
        and.b   0(%a2,%d7.w),%d1
        move.l  (%sp)+,%a2
        moveq   #0,%d0
        move.b  %d7,%d0
        swap    %d0
        lsl.l   #8,%d0
        lsl.w   #8,%d1
        move.w  %d1,%d0
43:     move.b  %d4,%d0
        sub.l   %d4,%d3
        moveq   #0,%d1
        | The queue's new entry (a1): d0 the segment (a byte run) or the
        | segments (a phrase, d1 the same), d3 its F_LEFT.
5:      tst.l   %d1
        bne.s   6f
        move.l  %d0,E_RUN(%a1)
        move.l  %a1,%d0
        add.l   #E_RUN,%d0
6:      move.l  %d0,E_SEG(%a1)
        move.l  %d3,E_LEFT(%a1)
        move.l  %d1,E_LIST(%a1)
        move.l  E_NEXT(%a1),%a1
        addq.b  #1,F_QN(%a5,%d7.w)
        add.w   #READ_COST,%d6
        sub.l   #0x10000,%d6            | one entry less free
        move.l  %d6,%d0
        swap    %d0
        tst.w   %d0
        beq.s   7f
        tst.w   %d6
        blt     1b
7:      move.l  %a2,S_SRC(%a0)
        move.w  %d2,S_BITS(%a0)
10:     move.w  %d7,%d0
        lsl.w   #2,%d0
        lea     F_QTAIL(%a5),%a2
        move.l  %a1,0(%a2,%d0.w)
        move.w  F_URGENT(%a5),%d0       | the queue is not empty
        bclr    %d7,%d0
        move.w  %d0,F_URGENT(%a5)
        swap    %d6
        clr.w   %d6
        swap    %d6
        move.l  %a5,%a1
9:      rts
8:      move.w  #NEXT_REFUSED,S_NEXT(%a0)
        bra.s   10b

| A run of d3 repetitions of d4 bytes comes off what the track's length
| owes (a0 the block), down to 0: d0 = 0 (Z set), or TRK_ERROR where the
| run takes the output past 2,147,483,647 bytes. Changes d5.
owe:    moveq   #1,%d0
        cmp.l   %d0,%d3
        bne.s   5f
        move.l  %d4,%d0                 | one repetition (most runs)
        bra.s   6f
5:      move.l  %d3,%d0
        swap    %d0
        tst.w   %d0
        bne.s   2f
        move.l  %d3,%d0
        cmp.w   #1,%d4
        beq.s   6f                      | a byte run: no multiply
        mulu.w  %d4,%d0
6:      moveq   #0,%d5
        move.w  S_LEFT(%a0),%d5
        cmp.l   %d5,%d0
        bcc.s   3f
        sub.w   %d0,S_LEFT(%a0)
        moveq   #0,%d0
        rts
2:      mulu.w  %d4,%d0                 | the count's high word x d4
        cmp.l   #0x7FFF,%d0
        bhi.s   4f
        swap    %d0
        clr.w   %d0
        move.w  %d3,%d5
        mulu.w  %d4,%d5
        add.l   %d5,%d0
        bmi.s   4f
        moveq   #0,%d5
        move.w  S_LENGTH(%a0),%d5
        sub.w   S_LEFT(%a0),%d5
        add.l   %d5,%d0
        bmi.s   4f
3:      clr.w   S_LEFT(%a0)
        moveq   #0,%d0
        rts
4:      moveq   #TRK_ERROR,%d0
        rts

| The phrases' segments of the stream d7 (a0 its unpacker block), from
| a1 on; a1 = after them. Changes d0.
make_segments:
        movem.l %d1-%d6/%a2-%a3,-(%sp)
        moveq   #TRK_STATE_SIZE,%d6     | the descriptor
        lea     widths(%pc),%a2
        move.b  0(%a2,%d7.w),%d5        | the mask
1:      move.l  %a1,%d0
        sub.l   %a0,%d0
        move.w  %d0,D_SEGMENTS(%a0,%d6.w)
        move.l  0(%a0,%d6.w),%a2        | the phrase's bytes
        move.w  4(%a0,%d6.w),%d4        | its length
        bra.s   5f
2:      move.b  (%a2)+,%d0
        subq.w  #1,%d4
        moveq   #1,%d2                  | the segment's frames
        cmp.w   #ENVELOPE_SHAPE,%d7
        beq.s   6f
        and.b   %d5,%d0
3:      tst.w   %d4
        beq.s   4f
        move.b  (%a2),%d1
        and.b   %d5,%d1
        cmp.b   %d1,%d0
        bne.s   4f
        addq.l  #1,%a2
        subq.w  #1,%d4
        addq.w  #1,%d2
        bra.s   3b
4:      moveq   #0,%d1
        move.b  %d7,%d1
        swap    %d1
        lsl.l   #8,%d1
        lsl.w   #8,%d0
        move.w  %d0,%d1
        move.b  %d2,%d1
        move.l  %d1,(%a1)+
        bra.s   5f
6:      cmp.b   #NOT_WRITTEN,%d0
        bne.s   7f
8:      tst.w   %d4
        beq.s   9f
        cmp.b   #NOT_WRITTEN,(%a2)
        bne.s   9f
        addq.l  #1,%a2
        subq.w  #1,%d4
        addq.w  #1,%d2
        bra.s   8b
9:      move.l  #MARK+(K_SKIP<<16),%d1
        move.b  %d2,%d1
        move.l  %d1,(%a1)+
        bra.s   5f
7:      and.b   %d5,%d0
        bra.s   4b
5:      tst.w   %d4
        bne     2b
        move.l  #MARK+(K_END<<16),(%a1)+
        | The next descriptor, up to the last: the one of no bytes (address 0)
        tst.l   0(%a0,%d6.w)
        beq.s   10f
        addq.w  #8,%d6
        bra     1b
10:     movem.l (%sp)+,%d1-%d6/%a2-%a3
        rts

| d0's value byte (bits 15-8) with register 7's port bits as the chip
| has them (a select, then a read). Changes d1.
port_bits:
        move.b  #MIXER,(%a6)
        moveq   #0,%d1
        move.b  (%a6),%d1
        and.b   #0xC0,%d1
        lsl.w   #8,%d1
        or.w    %d1,%d0
        rts

| F_CHIP from what each stream's segment under way holds (the chip's
| values, after a frame), once a frame was played. a1 the state space.
chip_from_streams:
        tst.b   F_PLAYED(%a1)
        beq.s   2f
        movem.l %d1-%d2/%a2,-(%sp)
        moveq   #0,%d1
1:      move.l  F_SEG(%a1,%d1.w),%a2
        moveq   #0,%d2
        move.b  -2(%a2),%d2
        move.w  %d1,-(%sp)
        lsr.w   #1,%d1
        move.w  %d2,F_CHIP(%a1,%d1.w)
        move.w  (%sp)+,%d1
        addq.w  #4,%d1
        cmp.w   #4*ENVELOPE_SHAPE,%d1
        bne.s   1b
        movem.l (%sp)+,%d1-%d2/%a2
2:      rts

| Copies the streams' state to F_SAVE (save_streams) or back
| (restore_streams), each stream as it stands before the runs its queue
| holds, so that the queues start empty again. a1 the state space.
        .macro KEEP size, from, to
        .rept (\size) / 4
        move.l  (\from)+,(\to)+
        .endr
        .endm
save_streams:
        movem.l %d0-%d1/%a0/%a2-%a4,-(%sp)
        lea     F_COUNT(%a1),%a2
        lea     F_SAVE(%a1),%a3
        KEEP    F_CHIP-F_COUNT, %a2, %a3
        lea     F_LEFT(%a1),%a2
        KEEP    F_QHEAD-F_LEFT, %a2, %a3
        lea     F_CUR(%a1),%a2
        KEEP    4*STREAMS, %a2, %a3
        moveq   #0,%d1
1:      move.l  F_BLOCKS(%a1,%d1.w),%a0
        lea     F_CUR(%a1),%a2
        move.l  0(%a2,%d1.w),%a4
        move.l  E_RUN(%a4),(%a3)+
        move.w  %d1,%d0
        lsr.w   #2,%d0
        tst.b   F_QN(%a1,%d0.w)
        beq.s   2f
        lea     F_QHEAD(%a1),%a2        | as before the first run queued
        move.l  0(%a2,%d1.w),%a4
        move.l  E_SRC(%a4),(%a3)+
        move.w  E_BITS(%a4),(%a3)+
        move.w  E_SLEFT(%a4),(%a3)+
        clr.w   (%a3)+
        bra.s   3f
2:      move.l  S_SRC(%a0),(%a3)+
        move.w  S_BITS(%a0),(%a3)+
        move.w  S_LEFT(%a0),(%a3)+
        move.w  S_NEXT(%a0),(%a3)+
3:      addq.w  #4,%d1
        cmp.w   #4*STREAMS,%d1
        bne.s   1b
        movem.l (%sp)+,%d0-%d1/%a0/%a2-%a4
        rts
restore_streams:
        movem.l %d0-%d1/%a0/%a2-%a4,-(%sp)
        lea     F_SAVE(%a1),%a3
        lea     F_COUNT(%a1),%a2
        KEEP    F_CHIP-F_COUNT, %a3, %a2
        lea     F_LEFT(%a1),%a2
        KEEP    F_QHEAD-F_LEFT, %a3, %a2
        lea     F_CUR(%a1),%a2
        KEEP    4*STREAMS, %a3, %a2
        moveq   #0,%d1
1:      move.l  F_BLOCKS(%a1,%d1.w),%a0
        lea     F_CUR(%a1),%a2
        move.l  0(%a2,%d1.w),%a4
        move.l  (%a3)+,E_RUN(%a4)
        move.l  E_NEXT(%a4),%d0         | the queue, empty
        lea     F_QHEAD(%a1),%a2
        move.l  %d0,0(%a2,%d1.w)
        lea     F_QTAIL(%a1),%a2
        move.l  %d0,0(%a2,%d1.w)
        move.l  (%a3)+,S_SRC(%a0)
        move.w  (%a3)+,S_BITS(%a0)
        move.w  (%a3)+,S_LEFT(%a0)
        move.w  (%a3)+,S_NEXT(%a0)
        addq.w  #4,%d1
        cmp.w   #4*STREAMS,%d1
        bne.s   1b
        lea     F_QN(%a1),%a2
        clr.l   (%a2)+
        clr.l   (%a2)+
        clr.l   (%a2)+
        clr.w   (%a2)+
        move.w  #(1<<STREAMS)-1,F_URGENT(%a1)
        movem.l (%sp)+,%d0-%d1/%a0/%a2-%a4
        rts

frame_silence:
        movem.l %d1/%a0/%a6,-(%sp)
        lea     PSG.w,%a6
        bsr     chip_from_streams
        lea     F_CHIP+2*8(%a1),%a0
        move.l  #0x08000000,%d1
1:      move.l  %d1,(%a6)
        clr.w   (%a0)+                  | the chip holds 0
        add.l   #0x01000000,%d1
        cmp.l   #0x0B000000,%d1
        bne.s   1b
        st      F_FULL(%a1)
        move.l  F_TOGO(%a1),%d0         | the next frame checked
        sub.l   %d0,F_NEXTCHECK(%a1)
        clr.l   F_TOGO(%a1)
        movem.l (%sp)+,%d1/%a0/%a6
        moveq   #0,%d0
        rts

| The chip's widths: tone fine and coarse (A, B, C), noise, mixer (its
| six channel bits: the port bits are the chip's), the three volumes
| (with the envelope bit), the envelope's period and shape.
widths: .byte 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F
        .even
| The number of the lowest bit set in each byte value (0 for 0).
lowest_bit:
        .byte 0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .byte 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0
        .even

        .include "trkstream.s"

frame_code_end:
