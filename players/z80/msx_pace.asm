; msx_pace.asm - plays a tune at its own rate from a tick of another rate
; (the MSX's VDP interrupt at 50 or 60 Hz, or a KSS player's call of
; play), for msx_ram.asm and msx_kss.asm around player128.asm.
;
; pace_tune is the tune's frames a second, pace_machine the ticks a second.
; At each tick pace_tick adds pace_tune to a sum and plays a frame
; (PACE_FRAME, the including file's: tune_frame, or msx_bank.asm's) for each pace_machine it takes back out, so that over a
; second the tune plays exactly pace_tune frames, spread evenly over the
; ticks: where the tune is slower, some ticks play no frame (the chip
; holds the last one), and where it is faster, some ticks play two or
; more (only the last is heard). At equal rates every tick plays one
; frame. pace_reset starts the sum so that the first tick plays the
; first frame.
;
; pace_reset  changes A, DE and HL.
; pace_silence  sets the three volumes to 0 (the end of a tune played once).
; pace_tick   out: carry set when PACE_FRAME said the tune has ended (a
;             tune played once) or a track was refused; changes what
;             PACE_FRAME changes, and A, DE and HL.

PSG_SELECT      EQU 0A0h            ; the MSX's sound chip: select a register,
PSG_WRITE       EQU 0A1h            ; write it
VOLUME_A        EQU 8
CHANNELS        EQU 3

pace_reset:
        ld hl,(pace_machine)
        dec hl
        ld (pace_sum),hl
        ret

pace_tick:
        ld hl,(pace_sum)
        ld de,(pace_tune)
        add hl,de
pace_next:
        ld de,(pace_machine)
        or a
        sbc hl,de
        jr c,pace_rest
        ld (pace_sum),hl
        call PACE_FRAME
        ret c
        ld hl,(pace_sum)
        jr pace_next
pace_rest:
        add hl,de
        ld (pace_sum),hl
        or a                    ; carry clear
        ret

; The three volumes to 0, for the end of a tune played once. Changes AF
; and BC.
pace_silence:
        ld bc,CHANNELS * 256 + VOLUME_A
silence_volume:
        ld a,c
        out (PSG_SELECT),a
        xor a
        out (PSG_WRITE),a
        inc c
        djnz silence_volume
        ret

pace_tune:      DEFW 50         ; the tune's frames a second (trackpack sets it)
pace_machine:   DEFW 50         ; the ticks a second
pace_sum:       DEFW 0
