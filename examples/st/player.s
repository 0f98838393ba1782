| player.s - an Atari ST program of your own that plays a tune packed by
| trackpack -tune through the 68000 frame routine, built with GNU as and ld:
|
|   trackpack -tune song.ym song
|   P=/usr/share/tonvex/players/m68k
|   m68k-linux-gnu-as -m68000 -o player.o player.s
|   m68k-linux-gnu-as -m68000 -I $P -o psg_frame.o $P/psg_frame.s
|   m68k-linux-gnu-as -m68000 -I song -o tune.o song/tune.s
|   m68k-linux-gnu-as -m68000 -o prg_end.o prg_end.s
|   m68k-linux-gnu-ld -e 0 -Ttext=0 -o player.elf player.o psg_frame.o tune.o prg_end.o
|   m68k-linux-gnu-objcopy -O binary player.elf PLAYER.PRG
|
| (in the source tree, P=players/m68k). player.o comes first, so that its
| header opens the file, and prg_end.o last. psg_frame.s brings the
| unpacker (trkstream.s, through -I) in itself. ld resolves the calls
| between the files; the bytes are taken from its output, not from an
| object file, whose calls to other files' labels are still unresolved.
|
| The program plays the tune once, a frame in each VBL interrupt, so at 50
| frames a second on a 50 Hz colour display (a tune of another rate, or
| another display, needs timer A: see st_player.s), while its main loop
| only waits for a key or the end. It ends with Pterm0, or with Pterm(1)
| where frame_init refuses a track.

        .equ GEMDOS, 1
        .equ P_TERM0, 0x00
        .equ C_NECIN, 0x08
        .equ C_CONIS, 0x0B
        .equ P_SUPER, 0x20
        .equ P_TERM, 0x4C
        .equ BP_BBASE, 0x18             | in the basepage: where the BSS is
        .equ VBL_VECTOR, 0x70
        .equ STREAMS, 14

        | The BSS, which TOS clears: the stack Super gave back, the status
        | register then, the tune's table as frame_init takes it (the
        | tracks where they were loaded), then the frame routine's state.
        .equ V_SSP, 0
        .equ V_SR, 4
        .equ V_TABLE, 8
        .equ V_STATE, V_TABLE + 8 * STREAMS
        .equ BSS_SIZE, V_STATE + FRAME_STATE_SIZE

        .text
| The TOS program header, 28 bytes: TOS reads it and loads what follows.
        .word   0x601A
        .long   text_end - text         | the text's size
        .long   0                       | the data's: none
        .long   BSS_SIZE                | the BSS's
        .long   0                       | the symbols': none
        .long   0, 0                    | reserved, and the flags
        .word   0                       | relocation data follow: a long 0 (prg_end.s), none

text:
        move.l  4(%sp),%a6              | the basepage
        move.l  BP_BBASE(%a6),%a5       | the BSS
        lea     state(%pc),%a0          | where the VBL routine finds the state
        lea     V_STATE(%a5),%a1
        move.l  %a1,(%a0)
        | tune_table holds the addresses ld gave the tracks, counted from 0
        | at the header. TOS loads the text elsewhere: add the difference
        | to each, into a table of the program's own. Calls and data in the
        | code are PC-relative (bsr, lea x(%pc)): a jsr to a label would go
        | to its link address.
        lea     text(%pc),%a4
        sub.l   #text,%a4               | where the text is, less where ld put it
        lea     tune_table(%pc),%a3
        lea     V_TABLE(%a5),%a0
        moveq   #STREAMS - 1,%d3
1:      move.l  (%a3)+,%d0
        add.l   %a4,%d0                 | the track, where it was loaded
        move.l  %d0,(%a0)+
        move.l  (%a3)+,(%a0)+           | its size
        dbra    %d3,1b
        lea     V_TABLE(%a5),%a0
        lea     V_STATE(%a5),%a1
        moveq   #-1,%d0                 | no loop frame: play once
        bsr     frame_init
        bne     refused

        | The chip and the VBL vector are the supervisor's.
        clr.l   -(%sp)
        move.w  #P_SUPER,-(%sp)
        trap    #GEMDOS
        addq.l  #6,%sp
        move.l  %d0,V_SSP(%a5)
        move.w  %sr,V_SR(%a5)
        ori.w   #0x0700,%sr             | no interrupt while the vector changes
        lea     old_vbl(%pc),%a0
        move.l  VBL_VECTOR.w,(%a0)      | PC-relative is for reading only:
        lea     vbl(%pc),%a0            | writes go through an address register
        move.l  %a0,VBL_VECTOR.w
        move.w  #0x2300,%sr             | the VBL (level 4) through, as the system runs

wait:   move.w  #C_CONIS,-(%sp)         | a key?
        trap    #GEMDOS
        addq.l  #2,%sp
        tst.w   %d0
        bne.s   key
        move.w  status(%pc),%d0         | the tune played to its end?
        beq.s   wait
        bra.s   finish
key:    move.w  #C_NECIN,-(%sp)         | take it, so that the shell does not get it
        trap    #GEMDOS
        addq.l  #2,%sp

finish: ori.w   #0x0700,%sr
        move.l  old_vbl(%pc),VBL_VECTOR.w
        lea     V_STATE(%a5),%a1
        bsr     frame_silence
        move.w  V_SR(%a5),%sr
        move.l  V_SSP(%a5),-(%sp)
        move.w  #P_SUPER,-(%sp)
        trap    #GEMDOS
        addq.l  #6,%sp
        clr.w   -(%sp)                  | Pterm0
        trap    #GEMDOS

refused:
        move.w  #1,-(%sp)
        move.w  #P_TERM,-(%sp)
        trap    #GEMDOS

| The VBL: one frame. frame_play changes d0 only; it runs with every
| interrupt masked, since the system's own (timer C's sounds) use the
| chip too. The system's VBL routine (the cursor, the VBL queue) waits
| until the tune has ended, as in a demo.
vbl:    movem.l %d0/%a0-%a1,-(%sp)
        move.w  #0x2700,%sr
        move.l  state(%pc),%a1
        bsr     frame_play              | d0 not 0: the tune has ended
        lea     status(%pc),%a0
        move.w  %d0,(%a0)
        movem.l (%sp)+,%d0/%a0-%a1
        rte

old_vbl:
        .long   0
state:  .long   0
status: .word   0
        .even
