#!/bin/sh
# Plays an Atari ST program that trackpack -prg wrote on Hatari with no TOS
# image, which Debian does not ship: --tos none boots Hatari's own small
# stub, which loads the program and serves Super and Pterm, but no call that
# tells of a key. So Hatari's debugger stands in for the program's two key
# calls once it runs, as the project's tests do: the trap of its Cconis
# becomes MOVEQ #0,D0 (no key) and that of its Cnecin MOVEQ #$20,D0. The
# program then plays the tune once, and Hatari quits at its Pterm0. A key
# cannot end it early here; close the window instead. Under a real TOS (or
# EmuTOS) the program needs none of this: hatari --tos IMAGE PROGRAM.PRG.
#
#   hatari_play.sh [-headless] [-60] PROGRAM.PRG [-- HATARI-OPTION ...]
#
# -headless  no window (SDL's dummy video driver); the sound still plays
# -60        keep the stub's 60 Hz display, where the program takes timer A
#            as its clock; without it the display is set to 50 Hz, as a
#            colour ST in Europe has it, where a 50 Hz tune takes the VBL
# The options after -- go to Hatari as they are (--fast-forward on, say,
# or --trace psg_write --trace-file FILE). HATARI names the emulator
# (default: hatari).
#
# Exit status: 0 when the program ended with Pterm0 (or the window was
# closed), 1 when it ended with Pterm(1) (a track refused), 2 for a wrong
# command line or a file that is not such a program, else Hatari's own.
set -u
usage() {
    echo "usage: hatari_play.sh [-headless] [-60] PROGRAM.PRG [-- HATARI-OPTION ...]" >&2
    exit 2
}
headless=0
display_50=1
program=""
while [ $# -gt 0 ]; do
    case $1 in
    -headless) headless=1 ;;
    -60) display_50=0 ;;
    --) shift; break ;;
    -*) usage ;;
    *) [ -z "$program" ] || usage; program=$1 ;;
    esac
    shift
done
[ -n "$program" ] || usage
if [ ! -f "$program" ] || [ ! -r "$program" ]; then
    echo "hatari_play.sh: $program: cannot be read" >&2
    exit 2
fi
hatari=${HATARI:-hatari}
command -v "$hatari" > /dev/null 2>&1 || { echo "hatari_play.sh: $hatari is not installed (Debian: hatari)" >&2; exit 2; }

# The program's bytes as " xx xx ...": byte k stands at 3k + 1.
hex=$(od -An -v -tx1 "$program" | tr -s ' \n' '  ')
# The offset in the text segment (after the 28-byte header) of the trap of
# the first `move.w #N,-(sp); trap #1` with GEMDOS function N.
trap_of() {
    printf '%s\n' "$hex" | awk -v call="3f 3c 00 $1 4e 41" '{ at = index($0, call); if (at) printf "%x\n", (at - 2) / 3 + 4 - 28 }'
}
case $hex in
" 60 1a "*) ;;
*) echo "hatari_play.sh: $program: not an Atari ST program (no 0x601A header)" >&2; exit 2 ;;
esac
check=$(trap_of 0b)
take=$(trap_of 08)
if [ -z "$check" ] || [ -z "$take" ]; then
    echo "hatari_play.sh: $program: no Cconis and Cnecin calls found, not a program of trackpack -prg" >&2
    exit 2
fi

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cp "$program" "$work/PROG.PRG" || exit 2
# At the program's first GEMDOS call (Super), A6 holds its basepage, and
# the text follows the basepage's 256 bytes.
echo 'b GemdosOpcode = 0x20 :trace :once :quiet :file arm.ini' > "$work/start.ini"
{
    echo "w \"a6+\$100+\$$check\" \$70 \$00"
    echo "w \"a6+\$100+\$$take\" \$70 \$20"
    # shellcheck disable=SC2016
    if [ "$display_50" = 1 ]; then echo 'w $ff820a $02'; fi
    echo 'b GemdosOpcode = 0x00 :trace :once :quiet :file end.ini'
    echo 'b GemdosOpcode = 0x4C :trace :once :quiet :file refused.ini'
} > "$work/arm.ini"
echo 'quit 0' > "$work/end.ini"
echo 'quit 1' > "$work/refused.ini"
if [ "$headless" = 1 ]; then
    SDL_VIDEODRIVER=dummy
    export SDL_VIDEODRIVER
fi
cd "$work" && "$hatari" --tos none --confirm-quit false --parse start.ini "$@" PROG.PRG
