| player.s - an Atari ST program of your own that plays a tune packed by
| trackpack -tune, built with GNU as and ld for the 68000:
|
|   trackpack -tune song.ym song
|   m68k-linux-gnu-as -m68000 -o player.o player.s
|   m68k-linux-gnu-as -m68000 -o trkstream.o /usr/share/tonvex/players/m68k/trkstream.s
|   m68k-linux-gnu-as -m68000 -I song -o tune.o song/tune.s
|   m68k-linux-gnu-ld -Ttext=0 -o player.elf player.o trkstream.o tune.o
|   m68k-linux-gnu-objcopy -O binary player.elf PLAYER.PRG
|
| (in the source tree, players/m68k/trkstream.s). player.o comes first, so
| that its header opens the file. Each file is assembled alone: trkstream.s
| taken in with .include does not assemble. ld resolves the branches between
| the files; the bytes are taken from its output, not from an object file,
| whose branches to other files' labels are still unresolved.
|
| The program plays the tune once, one frame at each VBL, so at 50 frames a
| second on a 50 Hz colour display (a tune of another rate, or another
| display, needs timer A: see st_player.s), and ends early at a key. It
| ends with Pterm0, or with Pterm(1) where trk_init refuses a track.

        .equ GEMDOS, 1
        .equ P_TERM0, 0x00
        .equ C_NECIN, 0x08
        .equ C_CONIS, 0x0B
        .equ P_SUPER, 0x20
        .equ P_TERM, 0x4C
        .equ BP_BBASE, 0x18             | in the basepage: where the BSS is

        .equ VBL_VECTOR, 0x70
        .equ PSG_SELECT, 0xFFFF8800
        .equ PSG_WRITE, 0xFFFF8802
        .equ STREAMS, 14
        .equ ENVELOPE_SHAPE, 13
        .equ MIXER, 7

        | The BSS, which TOS clears: each stream's block address, the
        | stack Super gave back and the status register, then the
        | blocks (even), each at most
        | TRK_BLOCK_MAX (8596) bytes, the size trkstream.s gives.
        .equ V_BLOCKS, 0
        .equ V_SSP, 4 * STREAMS
        .equ V_SR, V_SSP + 4            | word: the status register then
        .equ V_FIRST_BLOCK, V_SR + 2
        .equ BSS_SIZE, V_FIRST_BLOCK + STREAMS * 8596

        .text
| The TOS program header, 28 bytes: TOS reads it and loads what follows.
        .word   0x601A
        .long   text_end - text         | the text's size
        .long   0                       | the data's: none
        .long   BSS_SIZE                | the BSS's
        .long   0                       | the symbols': none
        .long   0, 0                    | reserved, and the flags
        .word   0                       | relocation data follow: a long 0 (below), none

text:
        move.l  4(%sp),%a6              | the basepage
        move.l  BP_BBASE(%a6),%a5       | the BSS
        | tune_table holds the addresses ld gave the tracks, which start
        | from 0 at the header. TOS loads the text elsewhere: add the
        | difference to each. Calls and data in the code are PC-relative
        | (bsr, lea x(%pc)): a jsr to a label would go to its link address.
        lea     text(%pc),%a4
        sub.l   #text,%a4               | where the text is, less where ld put it
        lea     tune_table(%pc),%a3
        lea     V_FIRST_BLOCK(%a5),%a1
        moveq   #0,%d3                  | 4 * the register
1:      move.l  %a1,V_BLOCKS(%a5,%d3.w)
        move.l  (%a3)+,%a0
        add.l   %a4,%a0                 | the track, where it was loaded
        move.l  (%a3)+,%d0              | its size
        bsr     trk_init                | a1 = the next block, even
        tst.l   %d0
        bne     refused
        addq.w  #4,%d3
        cmp.w   #4 * STREAMS,%d3
        bne.s   1b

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

        lea     ticks(%pc),%a3
        move.w  (%a3),%d4               | the VBLs played
wait:   move.w  #C_CONIS,-(%sp)         | a key?
        trap    #GEMDOS
        addq.l  #2,%sp
        tst.w   %d0
        bne.s   key
        cmp.w   (%a3),%d4
        beq.s   wait
        addq.w  #1,%d4
        bsr     play_frame
        tst.l   %d0
        beq.s   wait
        bra.s   finish
key:    move.w  #C_NECIN,-(%sp)         | take it, so the shell does not get it
        trap    #GEMDOS
        addq.l  #2,%sp

finish: bsr     silence
        ori.w   #0x0700,%sr
        move.l  old_vbl(%pc),VBL_VECTOR.w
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

| The VBL: counted, and nothing else. The system's own VBL routine (the
| cursor, the VBL queue) waits until the tune has ended, as in a demo.
vbl:    move.l  %a0,-(%sp)
        lea     ticks(%pc),%a0
        addq.w  #1,(%a0)
        move.l  (%sp)+,%a0
        rte

| One byte of each stream to the chip, masked to its widths, register 13
| only where its byte is not 0xFF (writing it restarts the envelope), and
| register 7's port bits (6 and 7) as the machine has them. d0.l = 0, or
| negative where a stream has ended (and the tune with it) or is refused.
play_frame:
        moveq   #0,%d3                  | 4 * the register
        moveq   #0,%d5                  | the register
        lea     widths(%pc),%a2
1:      move.l  V_BLOCKS(%a5,%d3.w),%a0
        bsr     trk_next
        tst.l   %d0
        bmi.s   9f
        cmp.w   #ENVELOPE_SHAPE,%d5
        bne.s   2f
        cmp.b   #0xFF,%d0
        beq.s   4f
2:      and.b   0(%a2,%d5.w),%d0
        | The system's interrupts use the chip too (its port A): a select
        | and its write go together, with interrupts masked.
        move.w  %sr,-(%sp)
        ori.w   #0x0700,%sr
        cmp.w   #MIXER,%d5
        bne.s   3f
        move.b  #MIXER,PSG_SELECT.w
        move.b  PSG_SELECT.w,%d1
        and.b   #0xC0,%d1
        or.b    %d1,%d0
3:      move.b  %d5,PSG_SELECT.w
        move.b  %d0,PSG_WRITE.w
        move.w  (%sp)+,%sr
4:      addq.w  #4,%d3
        addq.w  #1,%d5
        cmp.w   #STREAMS,%d5
        bne.s   1b
        moveq   #0,%d0
9:      rts

| The three volumes to 0.
silence:
        moveq   #8,%d5
1:      move.w  %sr,-(%sp)
        ori.w   #0x0700,%sr
        move.b  %d5,PSG_SELECT.w
        clr.b   PSG_WRITE.w
        move.w  (%sp)+,%sr
        addq.w  #1,%d5
        cmp.w   #11,%d5
        bne.s   1b
        rts

old_vbl:
        .long   0
ticks:  .word   0
widths: .byte   0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F
        .byte   0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F
        .even
