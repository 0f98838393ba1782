| st_player.s - the Atari ST program that trackpack -prg writes: it plays
| a tune of 14 packed tracks on the YM2149, going on from its loop frame
| after the last until a key (with -once: once, then it ends).
|
| GNU as (-m68000, with -I for psg_frame.s, the frame routine, which it
| includes). Linked at 0 (ld -Ttext=0) from this file and last a file
| that only defines st_tune, global and even, so that it stands after all
| the code. All of it is position independent, so the
| program needs no relocation. trackpack appends the tune to the code,
| from st_tune on:
|   +0   byte   1 when the tune's rate is 50 Hz, the VBL's on a colour
|               display at 50 Hz; else 0
|   +1   byte   MFP timer A's control byte (its prescaler) for the rate
|   +2   byte   timer A's data byte (its count: 0 is 256)
|   +3   byte   1 where the tune plays once; else 0: it goes on from its
|               loop frame after the last, until a key
|   +4   long   the loop frame
|   +8   14 rows, one a register from 0: the track's offset from st_tune
|               (long) and its size (long)
|   then the tracks.
| The program's BSS holds ST_VARIABLES bytes of variables and then the
| frame routine's state space: trackpack makes it as large as the tune's
| tracks need (F_FIRST_BLOCK bytes, then each stream's block, at most
| FRAME_STATE_SIZE bytes in all).
|
| At the start it sets up the streams (frame_init), then
| takes the supervisor mode (GEMDOS Super) at the system's interrupt level
| (3, as the system itself runs; 4 with timer A), takes the VBL vector
| ($70, where the tune's rate is 50 Hz and the display's too) or
| timer A's ($134 under the system's MFP vector base, with the MFP's
| registers for it) and plays one frame
| at each tick (frame_play: the registers that change, masked to the
| chip's widths, register 13 only when its byte is not $FF, register 7's
| port bits as the machine has them), with the interrupts masked while
| it runs, since the system's own interrupts use the chip's ports too. A
| key (GEMDOS Cconis, then Cnecin
| to take it) ends the tune. At the end it sets the volumes to 0,
| puts back every vector and MFP bit it took, leaves the supervisor mode
| and ends with Pterm0; a track that trk_init refuses ends it at once
| with Pterm(1). The TOS calls are GEMDOS's Super, Cconis, Cnecin, Pterm0
| and Pterm; nothing else of the system is called.

        .equ GEMDOS, 1
        .equ P_SUPER, 0x20
        .equ C_CONIS, 0x0B
        .equ C_NECIN, 0x08
        .equ P_TERM0, 0x00
        .equ P_TERM, 0x4C

        .equ BP_BBASE, 0x18             | the basepage: the BSS's address

        .equ VBL_VECTOR, 0x70
        .equ SYNC_MODE, 0xFFFF820A
        .equ SHIFTER_MODE, 0xFFFF8260
        .equ MFP_IERA, 0xFFFFFA07
        .equ MFP_ISRA, 0xFFFFFA0F
        .equ MFP_IMRA, 0xFFFFFA13
        .equ MFP_TACR, 0xFFFFFA19
        .equ MFP_TADR, 0xFFFFFA1F
        .equ MFP_VR, 0xFFFFFA17
        .equ TIMER_A_NUMBER, 13         | timer A's interrupt among the MFP's 16
        .equ TIMER_A_BIT, 5

        | The variables, at the BSS's start.
        .equ V_SSP, 0                   | the stack Super gave back
        .equ V_SR, 4                    | word: the status register Super gave
        .equ V_VBL, 6                   | byte: not 0 when the VBL is the clock
        .equ ST_VARIABLES, 8
        .equ V_STATE, ST_VARIABLES      | the frame routine's state space

        .text
        .globl st_start, st_key_check, st_key_take, ST_VARIABLES

st_start:
        move.l  4(%sp),%a6              | the basepage
        move.l  BP_BBASE(%a6),%a5       | the variables, then the state space
        lea     st_tune(%pc),%a4
        | The tune's table for frame_init: the tracks' addresses and sizes.
        lea     8(%a4),%a3              | the rows
        lea     tune_table(%pc),%a1
        moveq   #STREAMS-1,%d3
1:      move.l  (%a3)+,%d0
        add.l   %a4,%d0
        move.l  %d0,(%a1)+
        move.l  (%a3)+,(%a1)+
        dbra    %d3,1b
        lea     tune_table(%pc),%a0
        lea     V_STATE(%a5),%a1
        moveq   #-1,%d0                 | plays once
        tst.b   3(%a4)
        bne.s   3f
        move.l  4(%a4),%d0              | or from the loop frame on
3:      bsr     frame_init
        bne     init_failed

        clr.l   -(%sp)
        move.w  #P_SUPER,-(%sp)
        trap    #GEMDOS
        addq.l  #6,%sp
        move.l  %d0,V_SSP(%a5)
        move.w  %sr,V_SR(%a5)
        bsr     choose_clock
        ori.w   #0x0700,%sr             | no interrupt until the vector is ours
        bsr     take_vectors
        | The system's level (3) lets the VBL (4) and the MFP (6) through;
        | with timer A as the clock the VBL is held back as well (4), so
        | that, as with the VBL as the clock, the system's VBL routine
        | waits until the tune has ended.
        move.w  #0x2300,%d0
        tst.b   V_VBL(%a5)
        bne.s   2f
        move.w  #0x2400,%d0
2:      move.w  %d0,%sr

        lea     ticks(%pc),%a3
        move.w  (%a3),%d4               | the ticks played
wait:   move.w  #C_CONIS,-(%sp)
st_key_check:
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
key:    move.w  #C_NECIN,-(%sp)         | the key is taken, not left for the shell
st_key_take:
        trap    #GEMDOS
        addq.l  #2,%sp
finish: bsr     silence
        ori.w   #0x0700,%sr             | none until the level is the system's again
        bsr     give_back_vectors
        move.w  V_SR(%a5),%sr
        move.l  V_SSP(%a5),-(%sp)
        move.w  #P_SUPER,-(%sp)
        trap    #GEMDOS
        addq.l  #6,%sp
        clr.w   -(%sp)                  | Pterm0
        trap    #GEMDOS
init_failed:
        move.w  #1,-(%sp)
        move.w  #P_TERM,-(%sp)
        trap    #GEMDOS

| One frame, with the interrupts masked. d0.l = 0, or not 0 when the
| tune has ended (or a track is refused).
play_frame:
        move.w  %sr,-(%sp)
        ori.w   #0x0700,%sr
        lea     V_STATE(%a5),%a1
        bsr     frame_play
        move.w  (%sp)+,%sr
        tst.l   %d0
        rts

| The three volumes to 0.
silence:
        lea     V_STATE(%a5),%a1
        bra     frame_silence

| The VBL is the clock where the tune's rate is 50 Hz and the display
| runs at 50 Hz (colour, the sync mode's bit 1 set); else timer A, also
| for a 50 Hz tune on a 60 Hz or monochrome display.
choose_clock:
        clr.b   V_VBL(%a5)
        tst.b   (%a4)
        beq.s   1f
        moveq   #3,%d0
        and.b   SHIFTER_MODE.w,%d0
        cmp.b   #2,%d0                  | monochrome: 71 Hz
        beq.s   1f
        btst    #1,SYNC_MODE.w
        beq.s   1f
        st      V_VBL(%a5)
1:      rts

| The frame's clock: the VBL, or timer A at the rate trackpack chose.
take_vectors:
        move.w  %sr,-(%sp)
        ori.w   #0x0700,%sr
        tst.b   V_VBL(%a5)
        beq.s   1f
        lea     old_vector(%pc),%a0
        move.l  VBL_VECTOR.w,(%a0)
        lea     vbl(%pc),%a0
        move.l  %a0,VBL_VECTOR.w
        bra.s   2f
1:      bsr     timer_a_vector
        lea     old_vector(%pc),%a0
        move.l  (%a1),(%a0)
        lea     old_mfp(%pc),%a0
        move.b  MFP_IERA.w,(%a0)+
        move.b  MFP_IMRA.w,(%a0)+
        move.b  MFP_TACR.w,(%a0)+
        clr.b   MFP_TACR.w              | stopped while it is set
        lea     timer_a(%pc),%a0
        move.l  %a0,(%a1)
        move.b  2(%a4),MFP_TADR.w
        move.b  1(%a4),MFP_TACR.w
        bset    #TIMER_A_BIT,MFP_IERA.w
        bset    #TIMER_A_BIT,MFP_IMRA.w
2:      move.w  (%sp)+,%sr
        rts

give_back_vectors:
        move.w  %sr,-(%sp)
        ori.w   #0x0700,%sr
        tst.b   V_VBL(%a5)
        beq.s   1f
        move.l  old_vector(%pc),VBL_VECTOR.w
        bra.s   2f
1:      clr.b   MFP_TACR.w
        lea     old_mfp(%pc),%a0
        btst    #TIMER_A_BIT,(%a0)+     | timer A's enable and mask bits as they were
        bne.s   3f
        bclr    #TIMER_A_BIT,MFP_IERA.w
3:      btst    #TIMER_A_BIT,(%a0)+
        bne.s   4f
        bclr    #TIMER_A_BIT,MFP_IMRA.w
4:
        bclr    #TIMER_A_BIT,MFP_ISRA.w
        move.b  (%a0)+,MFP_TACR.w
        bsr     timer_a_vector
        move.l  old_vector(%pc),(%a1)
2:      move.w  (%sp)+,%sr
        rts

| a1 = timer A's vector: its number is the MFP's vector base (the high
| four bits of its vector register; the system sets $40, so $134) plus 13.
timer_a_vector:
        moveq   #0,%d0
        move.b  MFP_VR.w,%d0
        and.w   #0xF0,%d0
        add.w   #TIMER_A_NUMBER,%d0
        lsl.w   #2,%d0
        move.w  %d0,%a1
        rts

| A tick, and nothing else: the system's own VBL routine (the cursor, the
| VBL queue, the floppy's deselect) waits until the tune has ended, as in
| a demo, so that the frame's time is the tune's.
vbl:    move.l  %a0,-(%sp)
        lea     ticks(%pc),%a0
        addq.w  #1,(%a0)
        move.l  (%sp)+,%a0
        rte

| A tick; the MFP's in-service bit is cleared, as its software end of
| interrupt mode (the system's) wants.
timer_a:
        move.l  %a0,-(%sp)
        lea     ticks(%pc),%a0
        addq.w  #1,(%a0)
        move.l  (%sp)+,%a0
        bclr    #TIMER_A_BIT,MFP_ISRA.w
        rte

        .even
tune_table:
        .space 8*STREAMS
ticks:  .word 0
old_vector:
        .long 0
old_mfp:
        .byte 0, 0, 0, 0                | IERA, IMRA, TACR

        .even
        .include "psg_frame.s"

        .even
