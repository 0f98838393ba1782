; player.asm - a ZX Spectrum 128 program of your own that plays a tune
; packed by trackpack -tune, made into a tape by pasmo:
;
;   trackpack -tune song.ym song
;   pasmo --tapbas -I song -I /usr/share/tonvex/players/z80 player.asm song.tap
;
; (in the source tree, -I players/z80). The tape loads on a 128K, or on a
; 48K with a sound chip at the 128's ports, plays the tune once from
; BASIC and returns to it: PRINT USR gives 0, or 1 where a track was
; refused.

        org 8000h

start:
        ; player128.asm plays from a table in its own image, tune_tracks:
        ; copy tune.asm's tune_table (14 rows of address and size) into it.
        ld hl,tune_table
        ld de,tune_tracks
        ld bc,14 * 4
        ldir
        ; The streams' blocks (a stream's state and its decoding tree) go
        ; after everything else. Left alone they would start at the end
        ; of the player's image, which is where this program's tune is.
        ld hl,blocks
        ld (tune_block_space),hl
        ; play_tune waits for each frame with HALT, so interrupts must be
        ; on and answered. From BASIC that is IM 1 and the ROM's handler at
        ; 0038h, which returns with EI and needs IY at the system
        ; variables: the player keeps IY.
        ei
        call play_tune
        ld bc,0                 ; USR's value: 0, the tune was played
        jr nc,done
        inc c                   ; 1: play_tune found a track it refuses
done:
        ret

        ; The player brings the unpacker, trkstream.asm, in itself: do not
        ; include that too.
        include "player128.asm"
        include "tune.asm"
blocks:                         ; the streams' blocks from here up

        ; --tapbas writes a BASIC loader (CLEAR, LOAD "" CODE) and starts
        ; the code with RANDOMIZE USR only where END names the entry.
        ; Without it the tape loads and does nothing.
        end start
