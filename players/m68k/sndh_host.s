| sndh_host.s - a TOS program that plays an SNDH file as a music player
| does, for the tests: init with d0.w = 1, then play at each VBL, host_frames
| times, then exit, and Pterm0.
|
| GNU as (-m68000). Linked at 0 (ld -Ttext=0), position independent; the
| test appends the SNDH file at host_sndh, an even offset, and fills
| host_frames (a long) and host_size (the file's bytes, a long) before it
| wraps the text in a TOS program's header; after the file it puts
| HOST_GUARD bytes of $A5. The file may write only in itself: where a
| guard byte has changed at the end, the program ends with Pterm(1).
| It takes the supervisor mode (GEMDOS Super) and the VBL vector ($70),
| and calls the file's three entries as the format says: init at +0, exit
| at +4, play at +8, in supervisor mode. A register that play or init does
| not keep shows as a wrong count of frames. exit comes in a VBL after the
| last frame's, so that its writes stand apart.

        .equ GEMDOS, 1
        .equ P_SUPER, 0x20
        .equ P_TERM0, 0x00
        .equ VBL_VECTOR, 0x70
        .equ SNDH_INIT, 0
        .equ SNDH_EXIT, 4
        .equ SNDH_PLAY, 8
        .equ P_TERM, 0x4C
        .equ HOST_GUARD, 64             | bytes
        .equ GUARD_BYTE, 0xA5

        .text
        .globl host_start, host_frames, host_size, host_sndh, HOST_GUARD

host_start:
        clr.l   -(%sp)
        move.w  #P_SUPER,-(%sp)
        trap    #GEMDOS
        addq.l  #6,%sp
        move.w  #0x2700,%sr
        lea     host_sndh(%pc),%a6
        moveq   #1,%d0
        jsr     SNDH_INIT(%a6)
        lea     saved_vbl(%pc),%a0
        move.l  VBL_VECTOR.w,(%a0)
        lea     host_vbl(%pc),%a0
        move.l  %a0,VBL_VECTOR.w
        move.l  host_frames(%pc),%d7
        lea     played(%pc),%a5
        move.w  #0x2300,%sr
1:      cmp.l   (%a5),%d7
        bhi.s   1b
        | exit in a VBL of its own, after the last frame's.
        move.l  4(%a5),%d6
2:      cmp.l   4(%a5),%d6
        beq.s   2b
        move.w  #0x2700,%sr
        move.l  saved_vbl(%pc),VBL_VECTOR.w
        jsr     SNDH_EXIT(%a6)
        move.l  %a6,%a0
        add.l   host_size(%pc),%a0
        moveq   #HOST_GUARD-1,%d0
3:      cmp.b   #GUARD_BYTE,(%a0)+
        bne.s   4f
        dbra    %d0,3b
        move.w  #P_TERM0,-(%sp)
        trap    #GEMDOS
4:      move.w  #1,-(%sp)
        move.w  #P_TERM,-(%sp)
        trap    #GEMDOS

host_vbl:
        movem.l %d0-%d7/%a0-%a6,-(%sp)
        lea     played(%pc),%a0
        addq.l  #1,4(%a0)               | ticks
        move.l  (%a0),%d0
        cmp.l   host_frames(%pc),%d0
        bhs.s   1f
        addq.l  #1,(%a0)
        lea     host_sndh(%pc),%a6
        jsr     SNDH_PLAY(%a6)
1:      movem.l (%sp)+,%d0-%d7/%a0-%a6
        rte

played:         .long 0                 | frames played
ticks:          .long 0                 | VBLs since the vector was taken
saved_vbl:      .long 0
host_frames:    .long 0
host_size:      .long 0
        .even
host_sndh:
