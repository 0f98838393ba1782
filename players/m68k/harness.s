| The 68000 unpacker's test program, for Linux on m68k (run by qemu-m68k):
| reads a packed track from standard input, unpacks it with trk_init and
| trk_next (or, given an argument, trk_unpack a buffer's room at a time;
| given "ahead", trk_next with a call of trk_ahead before each),
| and writes the bytes to standard output. Exit status 0 when the
| track ends, 1 when the routine refuses it, 3 when the routine broke its
| rules (a register it keeps changed, a write outside its block, the track
| or the stack pointer changed, more stack used than it says), 4 when the
| track does not fit the buffer.

        .equ SYS_EXIT, 1
        .equ SYS_READ, 3
        .equ SYS_WRITE, 4
        .equ TRACK_ROOM, 2000000        | bytes, as many as decode reads
        .equ OUT_CHUNK, 65536
        .equ GUARD, 256                 | bytes of pattern on each side of the block
        .equ BLOCK_ROOM, 8608           | at least TRK_BLOCK_MAX (8604)
        .equ MARK, 0xA5
        .equ STACK_MOST, 80             | bytes the routine may use below its return address
        .equ STACK_BAND, 32             | bytes below those, marked, that must stay so
        .equ MARKED, 10                 | registers the routine keeps: d2-d7, a2-a4, a6

        .text
        .globl _start
_start:
        moveq   #0,%d7                  | bytes read
1:      move.l  #SYS_READ,%d0
        moveq   #0,%d1
        move.l  #track,%d2
        add.l   %d7,%d2
        move.l  #TRACK_ROOM+1,%d3
        sub.l   %d7,%d3
        trap    #0
        tst.l   %d0
        ble.s   2f
        add.l   %d0,%d7
        cmp.l   #TRACK_ROOM,%d7
        bls.s   1b
        moveq   #4,%d1
        bra     exit
2:      | A copy of the track, to see that the routine leaves it alone.
        lea     track,%a0
        lea     copy,%a1
        move.l  %d7,%d0
        bra.s   4f
3:      move.b  (%a0)+,(%a1)+
4:      subq.l  #1,%d0
        bcc.s   3b
        | The block's guards.
        lea     guarded,%a0
        move.w  #GUARD+BLOCK_ROOM+GUARD-1,%d0
5:      move.b  #MARK,(%a0)+
        dbra    %d0,5b

        lea     track,%a0
        move.l  %d7,%d0
        lea     guarded+GUARD,%a1
        bsr     marked_call_init
        tst.l   %d0
        bne     refused
        lea     out,%a6                 | the output's next byte
        move.l  #OUT_CHUNK,%d6          | room left in the output buffer
        cmp.l   #2,(%sp)                | an argument: the whole-track form,
        bcs.s   next                    | or with "ahead" trk_ahead before each byte
        move.l  8(%sp),%a0
        cmp.b   #'a',(%a0)
        bne.s   whole
        st      ahead
        bra.s   next
whole:  lea     guarded+GUARD,%a0
        lea     out,%a1
        move.l  #OUT_CHUNK,%d1
        bsr     marked_call_unpack
        move.l  %a1,%d2                 | the bytes and the room left add up
        sub.l   #out,%d2
        add.l   %d1,%d2
        cmp.l   #OUT_CHUNK,%d2
        bne     broken
        move.l  %a1,%a6
        move.l  %d0,%d4
        bsr     flush
        move.l  %d4,%d0
        beq.s   whole
        bra.s   ended
next:   tst.b   ahead
        beq.s   1f
        lea     guarded+GUARD,%a0
        bsr     marked_call_ahead
1:      lea     guarded+GUARD,%a0
        bsr     marked_call_next
        tst.l   %d0
        bmi.s   ended
        move.b  %d0,(%a6)+
        subq.l  #1,%d6
        bne.s   next
        bsr     flush
        bra.s   next
ended:  cmp.l   #-1,%d0
        bne.s   refused
        moveq   #0,%d5
        bra.s   finish
refused:
        moveq   #1,%d5
finish: bsr     flush
        | The guards and the track as they were.
        lea     guarded,%a0
        move.w  #GUARD-1,%d0
6:      cmp.b   #MARK,(%a0)+
        bne     broken
        dbra    %d0,6b
        lea     guarded+GUARD+BLOCK_ROOM,%a0
        move.w  #GUARD-1,%d0
7:      cmp.b   #MARK,(%a0)+
        bne     broken
        dbra    %d0,7b
        lea     track,%a0
        lea     copy,%a1
        move.l  %d7,%d0
        bra.s   9f
8:      cmpm.b  (%a0)+,(%a1)+
        bne     broken
9:      subq.l  #1,%d0
        bcc.s   8b
        move.l  %d5,%d1
        bra.s   exit
broken: moveq   #3,%d1
exit:   moveq   #SYS_EXIT,%d0
        trap    #0

| Writes the output buffer's bytes; a6 and d6 start it anew.
flush:  move.l  #SYS_WRITE,%d0
        moveq   #1,%d1
        move.l  #out,%d2
        move.l  %a6,%d3
        sub.l   %d2,%d3
        trap    #0
        lea     out,%a6
        move.l  #OUT_CHUNK,%d6
        rts

| Calls a routine with marks in every register it keeps, and checks them
| and the stack pointer after.
marked_call_init:
        lea     trk_init,%a5
        bra.s   marked_call
marked_call_ahead:
        lea     trk_ahead,%a5
        bra.s   marked_call
marked_call_next:
        lea     trk_next,%a5
        bra.s   marked_call
marked_call_unpack:
        lea     trk_unpack,%a5
marked_call:
        movem.l %d2-%d7/%a2-%a6,saved
        move.l  %sp,saved_sp
        bsr     mark_band
        movem.l marks,%d2-%d7/%a2-%a4/%a6
        jsr     (%a5)
        cmp.l   saved_sp,%sp
        bne     broken
        movem.l %d2-%d7/%a2-%a4/%a6,after
        lea     marks,%a2
        lea     after,%a3
        moveq   #MARKED-1,%d2
2:      cmpm.l  (%a2)+,(%a3)+
        bne     broken
        dbra    %d2,2b
        | The band below what the routine may use is as it was marked.
        lea     -4-STACK_MOST-STACK_BAND(%sp),%a2
        moveq   #STACK_BAND/4-1,%d2
1:      cmp.l   #0xA5A5A5A5,(%a2)+
        bne     broken
        dbra    %d2,1b
        movem.l saved,%d2-%d7/%a2-%a6
        rts

| Marks the band below the stack the routine may use (its return address
| at sp - 4 once called); called with a return address of its own on the
| stack, hence the 4 more.
mark_band:
        lea     -4-STACK_MOST-STACK_BAND+4(%sp),%a2
        moveq   #STACK_BAND/4-1,%d2
1:      move.l  #0xA5A5A5A5,(%a2)+
        dbra    %d2,1b
        rts

        .data
        .even
| What d2-d7, a2-a4 and a6 hold during a call.
marks:  .long 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777
        .long 0x12222222, 0x13333333, 0x14444444, 0x16666666

        .bss
        .even
ahead:  .space 2
after:  .space 4*MARKED
saved:  .space 44
saved_sp: .space 4
guarded: .space GUARD+BLOCK_ROOM+GUARD
track:  .space TRACK_ROOM+2
copy:   .space TRACK_ROOM+2
out:    .space OUT_CHUNK
