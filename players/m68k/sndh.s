| sndh.s - the routine in the SNDH files that trackpack -sndh writes: the
| format's init, exit and play around psg_frame.s's frame_init,
| frame_silence and frame_play.
|
| GNU as (-m68000), with -I for psg_frame.s and trkstream.s, which it
| includes. Linked at 0 (ld -Ttext=0) from this file and last a file that
| only defines sndh_tune, global and even, so that it stands after all the
| code. All of it is position
| independent: the file plays wherever it is loaded, and every address it
| needs it takes at init from where it stands. trackpack appends the tune
| from sndh_tune on:
|   +0   long   the loop frame: the frame to go on from after the last
|   +4   long   where the state space starts, from sndh_tune
|   +8   14 rows, one a register from 0: the track's offset from
|               sndh_tune (long) and its size (long)
|   then the tracks, and the state space at an even offset, all 0 in the
|   file (the format gives the routine no memory of its own but its
|   file): the 14 rows as addresses (SNDH_STATE_HEAD bytes), then
|   psg_frame.s's state up to its first block (F_FIRST_BLOCK bytes), and
|   the streams' blocks one after another, each as large as its track
|   needs (trackpack counts it from the track's mapper and phrase
|   records, as psg_frame.s and trkstream.s lay the block out), not
|   STREAM_BLOCK_MAX.
|
| init (d0.w, the tune, is 1: the file holds one) sets up the streams;
| play writes one frame to the chip, going on from the loop frame after
| the last, so that the tune plays forever; exit sets the volumes to 0.
| Each is called in supervisor mode and keeps every register. Where a
| track is refused, init silences the chip and play does nothing.

        .equ STREAMS, 14
        .equ ROW_SIZE, 8                | address (or offset) and size, longs
        .equ T_LOOP, 0
        .equ T_STATE, 4
        .equ T_ROWS, 8
        .equ S_ROWS, 0                  | in the state space
        .equ S_FRAME, STREAMS * ROW_SIZE
        .equ SNDH_STATE_HEAD, S_FRAME   | bytes before psg_frame.s's state

        .text
        .globl sndh_init, sndh_exit, sndh_play, SNDH_STATE_HEAD

sndh_init:
        movem.l %d0-%d7/%a0-%a6,-(%sp)
        lea     sndh_tune(%pc),%a2
        move.l  %a2,%a0
        add.l   T_STATE(%a2),%a0        | the state space
        lea     T_ROWS(%a2),%a3
        move.l  %a0,%a4
        moveq   #STREAMS-1,%d1
1:      move.l  (%a3)+,%d2              | the track's offset
        add.l   %a2,%d2
        move.l  %d2,(%a4)+              | its address
        move.l  (%a3)+,(%a4)+           | its size
        dbra    %d1,1b
        lea     S_FRAME(%a0),%a1
        move.l  T_LOOP(%a2),%d0
        bsr     frame_init
        sne     %d0
        lea     sndh_refused(%pc),%a0
        move.b  %d0,(%a0)
        beq.s   2f
        bsr     frame_silence
2:      movem.l (%sp)+,%d0-%d7/%a0-%a6
        rts

sndh_exit:
        movem.l %d0-%d7/%a0-%a6,-(%sp)
        bsr     frame_silence
        movem.l (%sp)+,%d0-%d7/%a0-%a6
        rts

sndh_play:
        movem.l %d0-%d7/%a0-%a6,-(%sp)
        move.b  sndh_refused(%pc),%d0
        bne.s   1f
        lea     sndh_tune(%pc),%a2
        move.l  %a2,%a1
        add.l   T_STATE(%a2),%a1
        lea     S_FRAME(%a1),%a1
        bsr     frame_play
        tst.l   %d0
        beq.s   1f
        | A track refused on the way: silence, and nothing more.
        lea     sndh_refused(%pc),%a0
        st      (%a0)
        bsr     frame_silence
1:      movem.l (%sp)+,%d0-%d7/%a0-%a6
        rts

sndh_refused:
        .byte   0
        .even

        .include "psg_frame.s"
