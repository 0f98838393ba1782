; msx_cart.asm - the start of the MSX cartridge that trackpack -msx-rom
; writes: the header the BIOS looks for, and the few bytes that copy the
; part that runs in RAM (msx_ram.asm, assembled at 0C000h) out of the
; cartridge and start it.
;
; Assembles with pasmo at 4000h. trackpack puts msx_ram.asm's image right
; after this code (at cart_image), fills cart_image_size with its length,
; and puts the tune's tracks after the image.
;
; The header, 16 bytes at 4000h: "AB", then the addresses of INIT, of
; STATEMENT, of DEVICE and of TEXT (each 0 where the cartridge has none),
; then 6 bytes kept 0. The BIOS calls INIT after its own start-up, with
; the cartridge's slot in page 1 (4000h-7FFFh) and interrupts off; INIT
; never returns here, so nothing else of the system starts.

RAM_IMAGE       EQU 0C000h      ; where msx_ram.asm is assembled and runs

        org 4000h

cart_header:
        DEFB "AB"
        DEFW cart_init          ; INIT
        DEFW 0                  ; STATEMENT
        DEFW 0                  ; DEVICE
        DEFW 0                  ; TEXT
        DEFS 6, 0

cart_init:
        di
        ld hl,cart_image
        ld de,RAM_IMAGE
        ld bc,(cart_image_size)
        ldir
        jp RAM_IMAGE

cart_image_size:
        DEFW 0                  ; the bytes of msx_ram.asm's image
cart_image:
