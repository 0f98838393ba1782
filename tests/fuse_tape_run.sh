#!/bin/sh
# Plays a tape in FUSE as a user would, headless: its own Xvfb (whose
# display number it is told, since other jobs may hold any fixed one), a
# 48K with the free OpenSE BASIC ROM and an AY at the 128's ports
# (Melodik), tape traps for an instant load, and the keys of load"" and
# Return typed into FUSE's window.
#   fuse_tape_run.sh TAPE TRACE DEBUGGER_COMMANDS SECONDS [KEY_AFTER]
# With KEY_AFTER, Space is pressed that many seconds after load"" is typed.
# It runs at the machine's own speed: faster, a key held by xdotool under
# load can last the ROM's repeat delay. FUSE's debugger commands print what
# the test wants to standard output
# (TRACE) and end FUSE with an exit status; this script exits with FUSE's
# status, or 124 when SECONDS pass first.
set -u
tape=$1 trace=$2 commands=$3 seconds=$4 key_after=${5:-}
work=$(mktemp -d)
trap 'kill $xvfb $fuse 2>/dev/null; rm -rf "$work"' EXIT
xvfb= fuse=
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY SDL_AUDIODRIVER=dummy
fuse-sdl --machine 48 --rom-48 /usr/share/spectrum-roms/opense.rom --melodik --tape "$tape" --traps \
    --speed 100 --no-sound --debugger-command "$commands" >"$trace" 2>"$work/err" </dev/null &
fuse=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --class fuse 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no FUSE window"; cat "$work/err"; exit 125; }
sleep 1
xdotool windowfocus --sync "$window"
# Each key held 4 frames, long enough for the ROM's scan (once a frame) and
# far from its repeat (35 frames), all in one xdotool so that no process
# start stretches a hold; the quotes are Symbol Shift (Ctrl) and P.
keys=
for key in l o a d Control_L+p Control_L+p Return; do
    down= up=
    for k in $(echo "$key" | tr + ' '); do
        down="$down keydown $k"
        up="keyup $k $up"
    done
    keys="$keys $down sleep 0.08 $up sleep 0.08"
done
# shellcheck disable=SC2086
xdotool $keys
status=124
tenths=0
for _ in $(seq $((seconds * 10))); do
    tenths=$((tenths + 1))
    if [ -n "$key_after" ] && [ $tenths -eq $((key_after * 10)) ]; then
        xdotool keydown space sleep 0.2 keyup space
    fi
    if ! kill -0 $fuse 2>/dev/null; then
        wait $fuse
        status=$?
        fuse=
        break
    fi
    sleep 0.1
done
exit $status
