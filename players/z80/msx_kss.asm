; msx_kss.asm - the code of the KSS file that trackpack -kss writes: the
; init and play routines a KSS player calls, around player128.asm.
;
; Assembles with pasmo at 4000h, the file's load address. A KSS file is an
; image of the Z80's memory: the player copies the file's data to the load
; address, calls init once with A = the song (this file has one, song 0),
; then calls play at 60 Hz, or at 50 Hz where the header's PAL flag is
; set; each returns with RET. The whole 64 KB is RAM (the header's RAM
; flag says so), so the player's code and variables may be written where
; they stand.
;
; trackpack puts the tune's tracks after this image and fills, in it:
; player128.asm's tune_tracks, tune_block_space (the first byte after the
; tracks, where the streams' blocks go) and tune_loop, pace_tune (the
; tune's rate) and pace_machine (the rate the header asks play to be
; called at). The blocks end below KSS_STACK_ROOM under 0F380h, where
; players keep the stack.
;
; kss_init    sets up every stream (tune_start); a refused track leaves
;             the file silent.
; kss_play    plays the frames this call is due (msx_pace.asm); where a
;             tune played once ends, or a track is refused, it sets the
;             three volumes to 0, and each later call returns at once.
; Both change AF, BC, DE, HL, IX and IY and the alternate registers where
; player128.asm does; a KSS player saves what it needs.

PSG_MACHINE     EQU PSG_MSX
PACE_FRAME      EQU tune_frame

KSS_LOAD        EQU 4000h       ; the load address
KSS_STACK_TOP   EQU 0F380h      ; where KSS players set the stack
KSS_STACK_ROOM  EQU 256         ; bytes kept free below it

        org KSS_LOAD

kss_init:
        ld a,1
        ld (kss_stopped),a
        call pace_reset
        call tune_start
        ret c
        xor a
        ld (kss_stopped),a
        ret

kss_play:
        ld a,(kss_stopped)
        or a
        ret nz
        call pace_tick
        ret nc
        ld a,1
        ld (kss_stopped),a
        jp pace_silence

kss_stopped:    DEFB 1          ; 1: nothing more to play

        include "msx_pace.asm"
        include "player128.asm"
kss_end:
