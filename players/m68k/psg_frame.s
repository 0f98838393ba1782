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
| loop frame is first played, each stream's state (TRK_STATE_SIZE bytes)
| is saved in the state space, and after the last frame it is put back.
| Each stream's next run is read ahead (trk_ahead): all of them in
| frame_init, then after each frame's writes for the lowest registers
| whose run started, within a budget less what the frame's own chunks
| cost, so that the frames where several streams start runs find most of
| them read.
| ---------------------------------------------------------------------

        .equ STREAMS, 14
        .equ MIXER, 7
        .equ ENVELOPE_SHAPE, 13
        .equ NOT_WRITTEN, 0xFF
        .equ PSG, 0xFFFF8800            | $FF8800 on the ST's 24-bit bus
        .equ ALL_STREAMS, 0x3FFF
        | What a frame may spend on reading runs ahead, in steps of about
        | 250 cycles: the budget, less what the frame spent on chunks (a run
        | taken as read ahead, one read then), less each run read ahead (3,
        | and 1 for each byte of the track it takes).
        .equ AHEAD_BUDGET, 12
        .equ TAKE_COST, 1
        .equ REFILL_COST, 4
        .equ READ_COST, 3

        | The state space.
        .equ F_BLOCKS, 0                | 14 longs: each stream's block
        .equ F_SHADOW, 56               | 14 longs, what was last written: the
                                        | register, a byte not 0 until it is,
                                        | the value, register 7's without
                                        | its port bits (else unused)
        .equ F_FRAME, 112               | long: the next frame to play
        .equ F_FRAMES, 116              | long: the tune's frames
        .equ F_LOOP, 120                | long: the loop frame, or -1
        .equ F_STATUS, 124              | word: 0, TRK_END or TRK_ERROR
        .equ F_SAVED, 126               | byte: not 0 once the loop frame is saved
        .equ F_FULL, 127                | byte: not 0 where the next frame compares every
                                        | register (the first, after the loop or a silence)
        .equ F_WANT, 128                | word: the streams whose next run is to be read ahead (bit r)
        .equ F_SAVE, 130                | 14 x TRK_STATE_SIZE: the streams at the loop frame
        .equ F_FIRST_BLOCK, F_SAVE + STREAMS * TRK_STATE_SIZE
        .equ FRAME_STATE_SIZE, F_FIRST_BLOCK + STREAMS * TRK_BLOCK_MAX

        .text
        .globl frame_init, frame_play, frame_silence, frame_code_end, FRAME_STATE_SIZE

frame_init:
        movem.l %d1-%d7/%a0-%a6,-(%sp)
        move.l  %a1,%a5
        move.l  %a0,%a4
        move.l  %d0,F_LOOP(%a5)
        clr.l   F_FRAME(%a5)
        clr.l   F_STATUS(%a5)           | and F_SAVED
        st      F_FULL(%a5)
        move.w  #ALL_STREAMS,F_WANT(%a5)
        lea     F_FIRST_BLOCK(%a5),%a1
        lea     F_BLOCKS(%a5),%a3
        lea     F_SHADOW(%a5),%a2
        moveq   #0,%d7                  | the register
1:      move.l  %a1,(%a3)+
        move.l  (%a4)+,%a0
        move.l  (%a4)+,%d0
        bsr     init_stream                | a1 = the next block
        tst.l   %d0
        bne.s   9f
        move.b  %d7,(%a2)+              | not written yet
        st      (%a2)+
        clr.w   (%a2)+
        addq.w  #1,%d7
        cmp.w   #STREAMS,%d7
        bne.s   1b
        | Every stream's second run read now, since the first frames
        | start most of them.
        lea     F_BLOCKS(%a5),%a3
        moveq   #STREAMS-1,%d7
11:     move.l  (%a3)+,%a0
        bsr     trk_ahead
        dbra    %d7,11b
        clr.w   F_WANT(%a5)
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

| It uses d1, d2, d7 and a0-a6 (the unpacker keeps the others).
frame_play:
        movem.l %d1-%d2/%d7/%a0-%a6,-(%sp)
        move.l  %a1,%a5
        move.w  F_STATUS(%a5),%d0
        bne     frame_done
        move.l  F_FRAME(%a5),%d0
        cmp.l   F_FRAMES(%a5),%d0
        bcs.s   1f
        | After the last frame: the loop frame's state back, or the end.
        move.l  F_LOOP(%a5),%d0
        cmp.l   F_FRAMES(%a5),%d0
        bcc     tune_ended
        move.l  %d0,F_FRAME(%a5)
        st      F_FULL(%a5)             | the chip holds the last frame's values
        move.w  #ALL_STREAMS,F_WANT(%a5)
        lea     F_SAVE(%a5),%a2
        bsr     each_state
3:      move.l  (%a2)+,(%a0)+
        dbra    %d1,3b
        dbra    %d2,2f
        bra.s   4f
2:      move.l  (%a3)+,%a0
        moveq   #TRK_STATE_SIZE/4-1,%d1
        bra.s   3b
1:      cmp.l   F_LOOP(%a5),%d0
        bne.s   4f
        tst.b   F_SAVED(%a5)
        bne.s   4f
        | The loop frame, first reached: each stream's state kept.
        st      F_SAVED(%a5)
        lea     F_SAVE(%a5),%a2
        bsr     each_state
5:      move.l  (%a0)+,(%a2)+
        dbra    %d1,5b
        dbra    %d2,6f
        bra.s   4f
6:      move.l  (%a3)+,%a0
        moveq   #TRK_STATE_SIZE/4-1,%d1
        bra.s   5b

4:      lea     PSG.w,%a6
        tst.b   F_FULL(%a5)
        beq     fast_frame
        | Every register compared with what the chip holds: the byte
        | runs' values too, which the other frames write only where a
        | chunk starts.
        clr.b   F_FULL(%a5)
        lea     F_BLOCKS(%a5),%a4
        lea     F_SHADOW(%a5),%a3
        lea     widths(%pc),%a2
        moveq   #0,%d7                  | the register
        | The stream's next byte, as trk_next gives it, with its common
        | case here: a chunk that goes on.
7:      move.l  (%a4)+,%a0
        subq.w  #1,(%a0)
        bmi.s   14f
        tst.l   S_PPTR(%a0)
        bne.s   15f
        move.b  S_VAL+1(%a0),%d0
        bra.s   16f
15:     move.l  S_PPTR(%a0),%a1
        move.b  (%a1)+,%d0
        move.l  %a1,S_PPTR(%a0)
        bra.s   16f
14:     bsr     refill          | the next chunk, and its first byte
        tst.l   %d0
        bmi     stream_stopped
        tst.w   S_NEXT(%a0)
        bne.s   16f
        move.w  F_WANT(%a5),%d1         | its next run, to be read ahead
        bset    %d7,%d1
        move.w  %d1,F_WANT(%a5)
16:
        cmp.w   #ENVELOPE_SHAPE,%d7
        bne.s   8f
        cmp.b   #NOT_WRITTEN,%d0
        beq.s   11f
        and.b   (%a2),%d0
        bra.s   12f                     | written whatever it was
8:      and.b   (%a2),%d0
        cmp.w   #MIXER,%d7
        beq.s   17f
        tst.b   1(%a3)
        bne.s   12f
        cmp.b   2(%a3),%d0
        beq.s   11f
        bra.s   12f
17:     tst.b   1(%a3)
        bne.s   13f
        cmp.b   3(%a3),%d0
        beq.s   11f
13:     move.b  %d0,3(%a3)              | the value without the port bits
        bsr     port_bits
12:     move.b  %d0,2(%a3)
        clr.b   1(%a3)
        move.l  (%a3),%d1
        move.l  %d1,(%a6)
11:     addq.l  #4,%a3
        addq.l  #1,%a2
        addq.w  #1,%d7
        cmp.w   #STREAMS,%d7
        bne     7b
        moveq   #AHEAD_BUDGET-1,%d7     | one run read ahead
        bra     read_runs_ahead
stream_stopped:
        move.w  %d0,F_STATUS(%a5)
        bra.s   frame_done
tune_ended:
        moveq   #TRK_END,%d0
        move.w  %d0,F_STATUS(%a5)
frame_done:
        ext.l   %d0
        movem.l (%sp)+,%d1-%d2/%d7/%a0-%a6
        tst.l   %d0
        rts


| The other frames: each stream's common case inline, a register at a
| time. A byte run's value is written where its chunk starts (the call
| of refill), and not looked at again while the chunk goes on; a phrase's
| byte is compared with what the chip holds.
| The shadow's long per register: the register, 0, the value as written,
| and for register 7 its value without the port bits, which is the one
| compared. A mask of $FF takes no AND.
        .macro STREAM r, mask
        move.l  F_BLOCKS+4*\r(%a5),%a0
        subq.w  #1,(%a0)
        bmi.s   .Lslow\@
        move.l  S_PPTR(%a0),%d1         | 0 in a byte run
        beq.s   .Lnext\@
        move.l  %d1,%a1
        move.b  (%a1)+,%d0
        move.l  %a1,S_PPTR(%a0)
.Lhave\@:
        .if \mask != 0xFF
        and.b   #\mask,%d0
        .endif
        .if \r == MIXER
        cmp.b   F_SHADOW+4*\r+3(%a5),%d0
        beq.s   .Lnext\@
        move.b  %d0,F_SHADOW+4*\r+3(%a5)
        bsr     port_bits
        .else
        cmp.b   F_SHADOW+4*\r+2(%a5),%d0
        beq.s   .Lnext\@
        .endif
        move.b  %d0,F_SHADOW+4*\r+2(%a5)
        move.l  F_SHADOW+4*\r(%a5),%d1
        move.l  %d1,(%a6)
        bra.s   .Lnext\@
.Lslow\@:
        bsr     next_chunk              | the next chunk, and its first byte
        bne.s   .Lhave\@
        bset    #\r&7,F_WANT+1-\r/8(%a5)  | its next run, to be read ahead
        bra.s   .Lhave\@
.Lnext\@:
        .endm

fast_frame:
        moveq   #0,%d7                  | what the frame spent on chunks
        STREAM  0, 0xFF
        STREAM  1, 0x0F
        STREAM  2, 0xFF
        STREAM  3, 0x0F
        STREAM  4, 0xFF
        STREAM  5, 0x0F
        STREAM  6, 0x1F
        STREAM  7, 0x3F
        STREAM  8, 0x1F
        STREAM  9, 0x1F
        STREAM  10, 0x1F
        STREAM  11, 0xFF
        STREAM  12, 0xFF
        | Register 13, written in each frame where its byte is not $FF.
        move.l  F_BLOCKS+4*13(%a5),%a0
        subq.w  #1,(%a0)
        bmi.s   3f
        tst.l   S_PPTR(%a0)
        bne.s   1f
        move.b  S_VAL+1(%a0),%d0
        bra.s   2f
1:      move.l  S_PPTR(%a0),%a1
        move.b  (%a1)+,%d0
        move.l  %a1,S_PPTR(%a0)
2:      cmp.b   #NOT_WRITTEN,%d0
        beq.s   read_runs_ahead
        and.b   #0x0F,%d0
        move.b  %d0,F_SHADOW+4*13+2(%a5)
        move.l  F_SHADOW+4*13(%a5),%d1
        move.l  %d1,(%a6)
        bra.s   read_runs_ahead
3:      bsr     next_chunk
        bne.s   2b
        bset    #13-8,F_WANT(%a5)
        bra.s   2b

| After the frame's writes: the next run of the lowest streams that want
| one read ahead, so that a frame where several streams start runs finds
| them read, while the frame's budget lasts (AHEAD_BUDGET less what its
| chunks cost, d7): the frames that cost least read the most, and a frame
| that started many runs reads none.
read_runs_ahead:
        move.w  F_WANT(%a5),%d0
        beq.s   4f
        sub.w   #AHEAD_BUDGET,%d7
        bge.s   4f
        movem.l %d3/%d5,-(%sp)          | read_ahead changes them
1:      moveq   #0,%d1
        tst.b   %d0
        bne.s   2f
        moveq   #8,%d1                  | none of registers 0 to 7
2:      btst    %d1,%d0
        bne.s   3f
        addq.w  #1,%d1
        bra.s   2b
3:      bclr    %d1,%d0
        move.w  %d0,F_WANT(%a5)
        add.w   %d1,%d1
        add.w   %d1,%d1
        move.l  F_BLOCKS(%a5,%d1.w),%a0
        move.l  S_SRC(%a0),%a1
        bsr     read_ahead
        add.w   S_SRC+2(%a0),%d7        | the track's bytes it took
        sub.w   %a1,%d7
        addq.w  #READ_COST,%d7
        bge.s   5f
        move.w  F_WANT(%a5),%d0
        bne.s   1b
5:      movem.l (%sp)+,%d3/%d5
4:      addq.l  #1,F_FRAME(%a5)
        moveq   #0,%d0
        bra     frame_done

| A stream's chunk is spent (a0 its block): d0.b = the first byte of the
| next, and Z set where the stream's next run is to be read ahead (none
| is read yet). The common cases are set up here as the unpacker's
| advance does: a phrase's next repetition, and a run read ahead that
| fits a chunk (a byte run of at most CHUNK bytes, a phrase repeated
| fewer than 65,536 times); the bytes each adds come off what the
| track's length owes, down to 0. The others go through refill; a stream
| that stops there ends the frame. Counts in d7 the chunks that are not
| a repetition. Changes d1 and a1.
next_chunk:
        tst.l   S_REPS(%a0)
        beq.s   3f
        tst.l   S_PPTR(%a0)
        beq.s   9f                      | a byte run's next chunk
        subq.l  #1,S_REPS(%a0)
        move.w  S_PLEN(%a0),%d1
        sub.w   %d1,S_LEFT(%a0)
        bcc.s   1f
        clr.w   S_LEFT(%a0)
1:      subq.w  #1,%d1
        move.w  %d1,(%a0)
        move.l  S_PSTART(%a0),%a1
        move.b  (%a1)+,%d0
        move.l  %a1,S_PPTR(%a0)
        tst.w   S_NEXT(%a0)
        rts
9:
8:      add.w   #REFILL_COST,%d7
        bsr     refill
        tst.l   %d0
        bmi.s   7f
        tst.w   S_NEXT(%a0)
        rts
7:      addq.l  #4,%sp                  | the frame ends here
        bra     stream_stopped
3:      cmp.w   #NEXT_READY,S_NEXT(%a0)
        bne.s   8b
        move.l  S_NCOUNT(%a0),%d0
        move.w  S_NLEAF(%a0),%d1
        btst    #14,%d1
        bne.s   5f
        cmp.l   #CHUNK,%d0              | a byte run
        bhi.s   8b
        clr.l   S_PPTR(%a0)
        move.b  %d1,S_VAL+1(%a0)
        sub.w   %d0,S_LEFT(%a0)
        bcc.s   4f
        clr.w   S_LEFT(%a0)
4:      subq.w  #1,%d0
        move.w  %d0,(%a0)
        move.b  %d1,%d0
        add.w   #TAKE_COST,%d7
        clr.w   S_NEXT(%a0)
        rts
5:      cmp.l   #0xFFFF,%d0             | a phrase
        bhi.s   8b
        subq.w  #1,%d0
        move.l  %d0,S_REPS(%a0)
        and.w   #0x3FFF,%d1
        move.l  0(%a0,%d1.w),%a1
        move.l  %a1,S_PSTART(%a0)
        move.w  4(%a0,%d1.w),%d1
        move.w  %d1,S_PLEN(%a0)
        sub.w   %d1,S_LEFT(%a0)
        bcc.s   6f
        clr.w   S_LEFT(%a0)
6:      subq.w  #1,%d1
        move.w  %d1,(%a0)
        move.b  (%a1)+,%d0
        move.l  %a1,S_PPTR(%a0)
        add.w   #TAKE_COST,%d7
        clr.w   S_NEXT(%a0)
        rts

| d0.b = register 7's value with the port bits as the chip has them (a
| select, then a read). Changes d1.
port_bits:
        move.b  #MIXER,(%a6)
        move.b  (%a6),%d1
        and.b   #0xC0,%d1
        or.b    %d1,%d0
        rts

| a0 = the first stream's state, a3 = the other blocks, d1 and d2 the
| counts for copying TRK_STATE_SIZE bytes of each of the 14.
each_state:
        lea     F_BLOCKS(%a5),%a3
        move.l  (%a3)+,%a0
        moveq   #TRK_STATE_SIZE/4-1,%d1
        moveq   #STREAMS-1,%d2
        rts

frame_silence:
        movem.l %d1/%a0/%a6,-(%sp)
        lea     PSG.w,%a6
        lea     F_SHADOW+8*4(%a1),%a0
        move.l  #0x08000000,%d1
1:      move.l  %d1,(%a6)
        move.l  %d1,(%a0)+      | the shadow: written, 0
        add.l   #0x01000000,%d1
        cmp.l   #0x0B000000,%d1
        bne.s   1b
        st      F_FULL(%a1)
        movem.l (%sp)+,%d1/%a0/%a6
        moveq   #0,%d0
        rts

| The chip's widths: tone fine and coarse (A, B, C), noise, mixer (its
| six channel bits: the port bits are the chip's), the three volumes
| (with the envelope bit), the envelope's period and shape.
widths: .byte 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F
        .even

        .include "trkstream.s"

frame_code_end:
