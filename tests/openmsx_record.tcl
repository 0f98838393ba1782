# openMSX script for the cartridge tests: records every write to the
# sound chip (port 0A0h selects a register, 0A1h writes it) once the
# cartridge's code has started, with the count of the VDP's vertical
# interrupts before it, and ends the emulation after a set time.
#
# Read from the environment:
#   OPENMSX_REC_OUT      the file to write
#   OPENMSX_REC_START    the address of the cartridge's first instruction in
#                        RAM: the writes before it are the system's own
#   OPENMSX_REC_SECONDS  the emulated seconds to run
#
# The file's lines:
#   S frame              the cartridge's code started
#   W frame reg value    a write of value to register reg
# frame counts the vertical interrupts from power-on; the select port's
# address is the port's low byte (OUT (n),A puts A on the high byte).

set renderer none
set throttle off
set rec_out [open $::env(OPENMSX_REC_OUT) w]
set rec_frame 0
set rec_reg -1
set rec_started 0

debug probe set_bp VDP.IRQvertical {[debug probe read VDP.IRQvertical]} { incr ::rec_frame }

debug set_bp $::env(OPENMSX_REC_START) {!$::rec_started} {
    set ::rec_started 1
    puts $::rec_out "S $::rec_frame"
}

debug set_watchpoint write_io {0xa0 0xa1} {$::rec_started} {
    if {($::wp_last_address & 0xff) == 0xa0} {
        set ::rec_reg $::wp_last_value
    } else {
        puts $::rec_out "W $::rec_frame $::rec_reg $::wp_last_value"
    }
}

after time $::env(OPENMSX_REC_SECONDS) {
    close $::rec_out
    exit
}
