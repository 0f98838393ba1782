; msx_ram.asm - the part of the MSX cartridge that trackpack -msx-rom
; writes which runs in RAM: it plays the tune through player128.asm from
; power-on, on the VDP's interrupt, and goes on from the loop frame at the
; end.
;
; Assembles with pasmo at 0C000h (RAM_IMAGE). msx_cart.asm copies this
; image there from the cartridge and jumps to its first byte. trackpack
; fills, in the image: player128.asm's tune_tracks (each track's address
; in the cartridge and its size), tune_block_space (the first byte after
; the image), tune_loop, and pace_tune (the tune's rate).
;
; Why RAM: player128.asm writes into its own code and variables, so it
; cannot run from the cartridge. The machine needs 16 KB of RAM or more
; (RAM from 0C000h): the image and the streams' blocks go from 0C000h up,
; the stack below STACK_TOP, and the system's work area from STACK_TOP
; (0F380h) up is left as it is.
;
; Start-up: msx_setup.asm sets page 2 (8000h-BFFFh), where the rest of a
; 32 KB cartridge is, to the cartridge's slot, and reads the VDP's rate;
; the tune's rate is held against it through msx_pace.asm.
;
; The frames: the BIOS's interrupt routine calls the hook H.TIMI at each
; VDP interrupt, with interrupts off; the hook jumps to msx_tick, which
; plays the frames that tick is due (pace_tick, tune_frame), keeps every
; register it changes, and goes on to the hook the system had. The hook
; goes in only after an interrupt the BIOS answers alone, so that one left
; waiting while the streams were set up (interrupts off) plays no frame
; at some odd time of the VDP's frame. Between interrupts the program
; waits in a HALT loop. When a tune played once has ended, or a track is
; refused, the three volumes go to 0 and the system's hook is put back.

PSG_MACHINE     EQU PSG_MSX
PACE_FRAME      EQU tune_frame

RAM_IMAGE       EQU 0C000h
STACK_TOP       EQU 0F380h      ; the system's work area starts here

        org RAM_IMAGE

msx_start:
        di
        ld sp,STACK_TOP
        call msx_setup
        call pace_reset
        call tune_start
        jr c,msx_idle            ; refused: nothing plays
        ; An interrupt that came while the streams were set up is answered
        ; by the BIOS alone, so that the first tick comes with the next.
        ei
        halt
        di
        call msx_install
msx_idle:
        ei
msx_idle_wait:
        halt
        jr msx_idle_wait

        include "msx_setup.asm"
        include "msx_pace.asm"
        include "player128.asm"
msx_end:
