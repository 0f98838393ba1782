; msx_setup.asm - what both of the cartridge's RAM parts (msx_ram.asm,
; msx_bank.asm) share: the cartridge's second page, the VDP's rate for
; msx_pace.asm, and the tick on the BIOS's H.TIMI hook.
;
; msx_setup   The BIOS gives the cartridge page 1 (4000h-7FFFh) only, so
;             page 2 (8000h-BFFFh) is set to the same slot through ENASLT:
;             the slot read with RSLREG, and where the slot is expanded,
;             its secondary slot register from SLTTBL. The VDP's rate comes
;             from the BIOS's ID byte at 002Bh (bit 7 set: 50 Hz, else
;             60 Hz) into pace_machine. Returns with interrupts off;
;             changes every register but SP.
; msx_install puts the tick into H.TIMI (0FD9Fh), which the BIOS's
;             interrupt routine calls at each VDP interrupt, with interrupts
;             off and A the VDP's status, after it has saved the registers.
; msx_tick    keeps every register, plays the frames due (pace_tick), and
;             goes on to the hook the system had; where the tune has ended
;             or a track is refused, it puts that hook back and sets the
;             three volumes to 0.

ENASLT          EQU 0024h       ; BIOS: A = slot (F000SSPP), H's top bits = the page
RSLREG          EQU 0138h       ; BIOS: A = the primary slot register
MSX_ID          EQU 002Bh       ; BIOS ROM byte: bit 7 = the VDP's rate (1: 50 Hz)
EXPTBL          EQU 0FCC1h      ; bit 7 of each primary slot's byte: it is expanded;
                                ; SLTTBL, each one's secondary slot register, follows
H_TIMI          EQU 0FD9Fh      ; the hook the interrupt routine calls, 5 bytes
HOOK_SIZE       EQU 5
OPCODE_RET      EQU 0C9h
PAGE_2          EQU 80h         ; ENASLT's H for 8000h-BFFFh
RATE_50         EQU 50
RATE_60         EQU 60

msx_setup:
        call RSLREG
        rrca
        rrca
        and 3                   ; page 1's primary slot
        ld c,a
        ld b,0
        ld hl,EXPTBL
        add hl,bc
        ld a,(hl)
        and 80h                 ; expanded
        or c
        ld c,a
        inc hl                  ; SLTTBL, 4 bytes on
        inc hl
        inc hl
        inc hl
        ld a,(hl)               ; the slot's secondary slot register
        and 0Ch                 ; page 1's secondary slot
        or c
        ld h,PAGE_2
        call ENASLT
        di
        ld a,(MSX_ID)
        ld hl,RATE_60
        rla
        jr nc,setup_rate
        ld l,RATE_50
setup_rate:
        ld (pace_machine),hl
        ret

; What goes into H.TIMI: a jump to the tick, and RETs to fill its 5 bytes.
msx_hook:
        jp msx_tick
        ret
        ret

; The hook as the system had it (RETs, or an inter-slot call that a disk
; drive's ROM put there) is kept in msx_chain, and the tick ends by running
; it, so what the system did at each interrupt it still does.
msx_install:
        ld hl,H_TIMI
        ld de,msx_chain
        ld bc,HOOK_SIZE
        ldir
        ld hl,msx_hook
        ld de,H_TIMI
        ld bc,HOOK_SIZE
        ldir
        ret

; The system's hook back and the three volumes to 0: what a tick does when
; the tune has ended or a track was refused.
msx_stop:
        ld hl,msx_chain
        ld de,H_TIMI
        ld bc,HOOK_SIZE
        ldir
        jp pace_silence

; Saves every register on the stack, calls pace_tick, and on its carry
; msx_stop; then puts the registers back and goes on to the system's hook.
msx_tick:
        push af
        push bc
        push de
        push hl
        push ix
        push iy
        exx
        ex af,af'
        push af
        push bc
        push de
        push hl
        call pace_tick
        call c,msx_stop
        pop hl
        pop de
        pop bc
        pop af
        ex af,af'
        exx
        pop iy
        pop ix
        pop hl
        pop de
        pop bc
        pop af
msx_chain:
        DEFS HOOK_SIZE, OPCODE_RET      ; the system's hook, as msx_install found it
