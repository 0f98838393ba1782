; msx_bank.asm - the part in RAM of the MSX cartridge that trackpack
; -msx-rom writes for a tune larger than 32 KB: a cartridge with the
; ASCII16 mapper, whose tracks lie in 16 KB banks of its ROM. Each frame
; maps each stream's track in before it takes the stream's byte.
;
; Assembles with pasmo at 0C000h (RAM_IMAGE), like msx_ram.asm, which it
; stands in for: msx_cart.asm copies it there from bank 0 and starts it.
;
; ASCII16: the cartridge's ROM is banks of 16 KB; a write of a bank's
; number to 6000h-67FFh shows it at 4000h-7FFFh (page 1), to 7000h-77FFh
; at 8000h-BFFFh (page 2). At power-on bank 0 is in page 1, with the
; header and msx_cart.asm. A track starts in a bank N, shown in page 1
; while its stream plays. One of 32 KB or less lies wholly within N and
; N + 1, shown in page 2. A longer one goes on through the banks after:
; its mapper and phrase records lie in N, and its bit stream goes on from
; page 2's end in the next bank, mapped into page 2 in turn (bank_next,
; which trkstream.asm calls, assembled with TRK_BANKED). bank_tracks gives
; for each register the track's address in 4000h-BFFFh, its bytes there
; (up to 0C000h), N, the track's last bank and where the track ends in
; that bank's window (8001h to 0C000h); each stream's block keeps the
; bank of page 2 (trkstream.asm's TS_BANK).
;
; trackpack fills, in the image: bank_tracks, bank_block_space (the first
; byte after the image, where the streams' blocks go), bank_frames (the
; tune's frames), bank_loop (the frame to go on from, 0FFFFh: none, the
; tune plays once) and pace_tune (the tune's rate). RAM from 0C000h: the
; image, in it each stream's state saved at the loop frame, then the
; blocks, below the stack under STACK_TOP (0F380h).
;
; A frame (bank_frame): for each register from 0 to 13 its two banks, then
; trk_next (trkstream.asm) on its stream, and the byte written to the chip
; (port 0A0h selects, 0A1h writes), masked to the chip's widths (tone
; coarse 4 bits, noise 5, volumes 5, envelope shape 4), register 7 with
; bit 6 clear (port A, the joysticks, is an input) and bit 7 set (port B
; is an output), register 13 only where its byte is not 0FFh, since
; writing it restarts the envelope, and the others only where their value
; changes (all of them at the first frame and where the loop goes back,
; bank_all). At the loop frame each stream's state (all that changes once
; trk_init has built the block: its first TRK_SAVED_SIZE bytes, the end
; of its window and the bank in page 2) is saved, and after the last
; frame it is put back, so looping reads no track twice. The interrupt
; routine calls it with interrupts off.

TRK_BANKED      EQU 1           ; trkstream.asm: tracks that go on through banks

PACE_FRAME      EQU bank_frame

RAM_IMAGE       EQU 0C000h
STACK_TOP       EQU 0F380h      ; the system's work area starts here
BANK_PAGE_1     EQU 6000h       ; ASCII16: the bank at 4000h-7FFFh
BANK_PAGE_2     EQU 7000h       ; ASCII16: the bank at 8000h-BFFFh
STREAMS         EQU 14
WINDOW_2        EQU 8000h       ; page 2, where a banked track goes on
TRACK_ROW       EQU 8           ; bank_tracks: a row's bytes
ROW_ADDRESS     EQU 0           ; the track's first byte (2 bytes)
ROW_SIZE        EQU 2           ; its bytes up to 0C000h at most (2 bytes)
ROW_BANK        EQU 4           ; N, its first bank
ROW_LAST        EQU 5           ; its last bank (N + 1 where it ends in page 2)
ROW_TAIL        EQU 6           ; its end in that bank's window (2 bytes)
SAVED_STATE     EQU TS_END + 2  ; a state's first bytes saved at the loop: up to
                                ; the window's end, then TS_BANK
MIXER           EQU 7
MIXER_CHANNELS  EQU 3Fh         ; register 7's tone and noise bits
MIXER_PORTS     EQU 80h         ; port B an output, port A an input
ENVELOPE_SHAPE  EQU 13
NOT_WRITTEN     EQU 0FFh
NO_LOOP         EQU 0FFFFh

        org RAM_IMAGE

bank_start:
        di
        ld sp,STACK_TOP
        call msx_setup
        call pace_reset
        call bank_init
        jr c,bank_idle           ; refused: nothing plays
        ; An interrupt that came while the streams were set up is answered
        ; by the BIOS alone, so that the first tick comes with the next.
        ei
        halt
        di
        call msx_install
bank_idle:
        ei
bank_idle_wait:
        halt
        jr bank_idle_wait

; Each stream's block, one after the other from bank_block_space, set up
; by trk_init with its track's banks in; carry set where one is refused.
bank_init:
        ld ix,bank_tracks
        ld iy,bank_blocks
        ld de,(bank_block_space)
        ld b,STREAMS
init_stream:
        push bc
        ld (iy+0),e
        ld (iy+1),d
        ld a,(ix+ROW_BANK)      ; N in page 1, N + 1 in page 2
        ld (BANK_PAGE_1),a
        inc a
        ld (BANK_PAGE_2),a
        ld hl,TS_BANK           ; the block's banked fields, which trk_init keeps
        add hl,de
        ld (hl),a
        inc hl
        ld a,(ix+ROW_LAST)
        ld (hl),a               ; TS_LAST
        inc hl
        ld a,(ix+ROW_TAIL)
        ld (hl),a               ; TS_TAIL
        inc hl
        ld a,(ix+ROW_TAIL+1)
        ld (hl),a
        ld l,(ix+ROW_ADDRESS)
        ld h,(ix+ROW_ADDRESS+1)
        ld c,(ix+ROW_SIZE)
        ld b,(ix+ROW_SIZE+1)
        call trk_init           ; DE = the next block
        pop bc
        ret c
        ld a,b
        ld bc,TRACK_ROW
        add ix,bc
        ld b,a
        inc iy
        inc iy
        djnz init_stream
        ld hl,0
        ld (bank_frame_at),hl
        ld a,1                  ; the first frame writes every register
        ld (bank_all),a
        ret                     ; carry clear

; trkstream.asm's bit reader at its window's end, TS_END (IX = the block,
; HL = TS_END): the track's next bank into page 2 and HL = 8000h, carry
; set; or carry clear at the track's end. trackpack ends every window but
; the last bank's at 0C000h. Changes A and HL.
bank_next:
        ld a,(ix+TS_BANK)
        cp (ix+TS_LAST)
        ret z                   ; the last bank: the track's end, carry clear
        inc a
        ld (ix+TS_BANK),a
        ld (BANK_PAGE_2),a
        ld hl,0C000h            ; the window's end: page 2's, or the track's
        cp (ix+TS_LAST)
        jr nz,next_window
        ld l,(ix+TS_TAIL)
        ld h,(ix+TS_TAIL+1)
next_window:
        ld (ix+TS_END),l
        ld (ix+TS_END+1),h
        ld hl,WINDOW_2
        scf
        ret

; One frame to the chip; carry set where the tune has ended (played once)
; or a track was refused. Changes AF, BC, DE, HL, IX and IY.
bank_frame:
        ld hl,(bank_frame_at)
        ld de,(bank_loop)
        or a
        sbc hl,de
        call z,bank_save
        ld hl,(bank_frame_at)
        ld de,(bank_frames)
        or a
        sbc hl,de
        jr c,frame_streams
        ld hl,(bank_loop)       ; the end: on from the loop frame, if any
        ld a,h
        and l
        inc a
        scf
        ret z                   ; NO_LOOP: ended
        ld (bank_frame_at),hl
        call bank_restore
        ld a,1                  ; the chip holds the last frame's: all again
        ld (bank_all),a
frame_streams:
        ld ix,bank_tracks
        ld iy,bank_blocks
        ld hl,bank_widths
        ld c,0                  ; the register
frame_stream:
        push hl
        push bc
        ld a,(ix+ROW_BANK)      ; the track's first bank in page 1
        ld (BANK_PAGE_1),a
        ld l,(iy+0)
        ld h,(iy+1)
        push hl
        ld de,TS_BANK           ; and its stream's bank now in page 2
        add hl,de
        ld a,(hl)
        ld (BANK_PAGE_2),a
        pop hl
        call trk_next           ; A = the byte
        pop bc
        pop hl
        ret c                   ; refused (or cut short): stop
        ld b,a
        ld a,c
        cp ENVELOPE_SHAPE
        jr nz,frame_write
        ld a,b
        cp NOT_WRITTEN
        jr z,frame_written
frame_write:
        ld a,b
        and (hl)
        ld b,a
        ld a,c
        cp MIXER
        jr nz,frame_out
        ld a,b
        and MIXER_CHANNELS
        or MIXER_PORTS
        ld b,a
        ld a,c
frame_out:                      ; C = the register, B = its value
        ld a,c
        cp ENVELOPE_SHAPE
        jr z,frame_put          ; register 13 wherever its byte is not 0FFh
        push hl
        ld de,STREAMS
        add hl,de               ; HL = what the chip holds in it (bank_held)
        ld a,(bank_all)
        or a
        jr nz,frame_hold
        ld a,(hl)
        cp b
        jr z,frame_same         ; the chip holds it already
frame_hold:
        ld (hl),b
        pop hl
frame_put:
        ld a,c
        out (PSG_SELECT),a
        ld a,b
        out (PSG_WRITE),a
        jr frame_written
frame_same:
        pop hl
frame_written:
        inc hl
        inc iy
        inc iy
        ld de,TRACK_ROW
        add ix,de
        inc c
        ld a,c
        cp STREAMS
        jr nz,frame_stream
        ld hl,(bank_frame_at)
        inc hl
        ld (bank_frame_at),hl
        xor a                   ; carry clear
        ld (bank_all),a
        ret

; Each stream's state to bank_saved, or back from it.
bank_save:
        ld iy,bank_blocks
        ld de,bank_saved
        ld b,STREAMS
save_stream:
        push bc
        ld l,(iy+0)
        ld h,(iy+1)
        ld bc,SAVED_STATE
        ldir
        ld bc,TS_BANK - SAVED_STATE
        add hl,bc
        ld a,(hl)
        ld (de),a
        inc de
        pop bc
        inc iy
        inc iy
        djnz save_stream
        ret

bank_restore:
        ld iy,bank_blocks
        ld hl,bank_saved
        ld b,STREAMS
restore_stream:
        push bc
        ld e,(iy+0)
        ld d,(iy+1)
        ld bc,SAVED_STATE
        ldir
        ex de,hl
        ld bc,TS_BANK - SAVED_STATE
        add hl,bc
        ld a,(de)
        ld (hl),a
        inc de
        ex de,hl
        pop bc
        inc iy
        inc iy
        djnz restore_stream
        ret

        include "msx_setup.asm"
        include "msx_pace.asm"
        include "trkstream.asm"

; Each register's width on the chip.
bank_widths:    DEFB 0FFh, 0Fh, 0FFh, 0Fh, 0FFh, 0Fh, 1Fh
                DEFB 0FFh, 1Fh, 1Fh, 1Fh, 0FFh, 0FFh, 0Fh
bank_held:      DEFS STREAMS            ; each register as last written (STREAMS on from bank_widths)
bank_all:       DEFB 1                  ; 1: write every register in this frame
bank_frame_at:  DEFW 0                  ; the frame to play next
bank_frames:    DEFW 0                  ; the tune's frames
bank_loop:      DEFW NO_LOOP            ; the loop frame
bank_block_space: DEFW 0                ; where the first block starts
bank_tracks:    DEFS STREAMS * TRACK_ROW ; each track's row: ROW_ADDRESS to ROW_TAIL
bank_blocks:    DEFS STREAMS * 2        ; where each stream's block starts
bank_saved:     DEFS STREAMS * (SAVED_STATE + 1)

msx_end:
