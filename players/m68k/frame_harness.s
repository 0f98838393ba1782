| The frame routine's test program, for Linux on m68k (run by qemu-m68k):
| plays a tune through frame_init and frame_play as a player would, with
| the ST's chip address ($FF8800, here 0xFFFF8800) mapped as memory. What
| it writes there is seen in the emulator's log, not by this program: after
| each call of frame_play it runs the instruction at frame_mark with d0
| holding what the call returned (after frame_init, the one at init_mark), so that a log of the register states
| at the chip writes and at frame_mark gives each frame's writes.
|
| Standard input: the loop frame (long, big-endian), the most frames to
| play (long), the 14 tracks' sizes (longs), then the tracks. Exit status
| 0 when the frames are played or the tune has ended, 1 when the routine
| refuses a track, 3 when it broke its rules (a register it keeps changed,
| the stack pointer changed), 4 when the input does not fit, 5 when the
| chip's page cannot be mapped.

        .equ SYS_EXIT, 1
        .equ SYS_READ, 3
        .equ SYS_MMAP, 90
        .equ TRACK_ROOM, 2000000        | bytes of tracks
        .equ HEADER, 8 + 4 * 14
        .equ MARKED, 13                 | registers frame_play keeps: d1-d7, a0-a5

        .text
        .globl _start, frame_mark, init_mark
_start:
        move.l  #SYS_MMAP,%d0
        move.l  #chip_page,%d1
        trap    #0
        cmp.l   #0xFFFF8000,%d0
        beq.s   1f
        moveq   #5,%d1
        bra     exit
1:      moveq   #0,%d7                  | bytes read
2:      move.l  #SYS_READ,%d0
        moveq   #0,%d1
        move.l  #input,%d2
        add.l   %d7,%d2
        move.l  #HEADER+TRACK_ROOM+1,%d3
        sub.l   %d7,%d3
        trap    #0
        tst.l   %d0
        ble.s   3f
        add.l   %d0,%d7
        cmp.l   #HEADER+TRACK_ROOM,%d7
        bls.s   2b
        bra     too_large
3:      cmp.l   #HEADER,%d7
        bcs     too_large
        | The tune's table: each track's address and size.
        lea     input+8,%a0
        lea     input+HEADER,%a1
        lea     table,%a2
        moveq   #13,%d1
4:      move.l  %a1,(%a2)+
        move.l  (%a0)+,%d0
        move.l  %d0,(%a2)+
        add.l   %d0,%a1
        dbra    %d1,4b
        sub.l   #input,%a1
        cmp.l   %d7,%a1
        bhi     too_large
        lea     table,%a0
        lea     state,%a1
        move.l  input,%d0
        jsr     frame_init
init_mark:
        bne.s   tune_refused
        move.l  input+4,%d6             | frames to play
5:      tst.l   %d6
        beq.s   played
        lea     state,%a1
        bsr     marked_call_play
frame_mark:
        tst.l   %d0
        bne.s   6f
        subq.l  #1,%d6
        bra.s   5b
6:      cmp.l   #-1,%d0
        bne.s   tune_refused
played: moveq   #0,%d1
        bra.s   exit
tune_refused:
        moveq   #1,%d1
        bra.s   exit
too_large:
        moveq   #4,%d1
        bra.s   exit
broken: moveq   #3,%d1
exit:   moveq   #SYS_EXIT,%d0
        trap    #0

| frame_play with marks in the registers it keeps, checked after.
marked_call_play:
        movem.l %d6/%a1,saved
        move.l  %sp,saved_sp
        movem.l marks,%d1-%d7/%a0-%a5
        lea     state,%a1
        jsr     frame_play
        move.l  %d0,result
        cmp.l   saved_sp,%sp
        bne.s   broken
        movem.l %d1-%d7/%a0-%a5,after
        lea     marks,%a2
        lea     after,%a3
        moveq   #MARKED-1,%d2
1:      cmpm.l  (%a2)+,(%a3)+
        bne.s   broken
        dbra    %d2,1b
        movem.l saved,%d6/%a1
        move.l  result,%d0
        rts

        .include "psg_frame.s"

        .data
        .even
| The old mmap's arguments: the chip's page, fixed, readable and writable.
chip_page:
        .long 0xFFFF8000, 4096, 3, 0x32, -1, 0
| What d1-d7 and a0-a5 hold during a call; a1 is the state space.
marks:  .long 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777
        .long 0x10000000, state, 0x12222222, 0x13333333, 0x14444444, 0x15555555

        .bss
        .even
after:  .space 4*MARKED
saved:  .space 8
saved_sp: .space 4
result: .space 4
table:  .space 8*14
state:  .space FRAME_STATE_SIZE
input:  .space HEADER+TRACK_ROOM+2
