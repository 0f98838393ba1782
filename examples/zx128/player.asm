; player.asm - a ZX Spectrum 128 program of your own that plays a tune
; packed by trackpack -tune, made into a tape by pasmo:
;
;   trackpack -tune song.ym song
;   pasmo --tapbas -I song -I /usr/share/tonvex/players/z80 player.asm song.tap
;
; (in the source tree, -I players/z80). The tape loads on a 128K, or on a
; 48K with a sound chip at the 128's ports, plays the tune once from
; BASIC (a key ends it early) and returns to it: USR gives 0, or 1 where
; it could not play.

        org 8000h

start:
        ; player128.asm plays from a table in its own image, tune_tracks:
        ; copy tune.asm's tune_table (14 rows of address and size) into it.
        ld hl,tune_table
        ld de,tune_tracks
        ld bc,14 * 4
        ldir
        ; The streams' blocks (each stream's state and decoding tree) go
        ; where tune_block_space says, clear of the tracks and of the
        ; player: here after everything else. It has no default; left at
        ; 0, play_tune refuses to start (carry set, A = TUNE_LAYOUT).
        ld hl,blocks
        ld (tune_block_space),hl
        ; A key ends the tune early (once every key has been let go, so
        ; that the Return of LOAD "" does not count).
        ld a,1
        ld (tune_until_key),a
        ; play_tune waits for each frame with HALT, so interrupts must be
        ; answered. From BASIC that is IM 1 and the ROM's handler at
        ; 0038h, which returns with EI and needs IY at the system
        ; variables: the player keeps IY.
        call play_tune
        ; Carry clear: the tune ended, or a key ended it. Carry set: a
        ; track was refused (A = TRK_ERROR) or the blocks' place
        ; (A = TUNE_LAYOUT).
        ld bc,0                 ; USR's value: 0
        jr nc,done
        inc c                   ; 1: it could not play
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
