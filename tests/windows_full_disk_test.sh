#!/bin/sh
# A full disk under wine, whose C runtime reports a failed last flush in no
# result but the stream's error state: a small tmpfs, filled to its last
# block and mapped as wine's drive T:, receives each program's output.
# Every program must say so and end with its write-failure status, and -c
# must keep the old YM file. Needs root for the mount; skips (77) without.
#
#   sh tests/windows_full_disk_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvex-full.XXXXXX")
full="$work/full"
mkdir "$full"
cleanup() {
    umount "$full" 2>/dev/null
    [ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX/dosdevices/t:"
    rm -rf "$work"
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null; then
    echo "skipped: cannot mount a tmpfs here (not root?)"
    exit 77
fi
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/dosdevices" ]; then
    echo "skipped: no wine prefix to map the drive in"
    exit 77
fi
ln -sfn "$full" "$WINEPREFIX/dosdevices/t:"
printf 'old' > "$full/old.ym"
dd if=/dev/zero of="$full/filler" bs=4096 2>/dev/null
failed=0
fail() { echo "FAIL: $*"; failed=1; }
run() { (cd "$work" && wine "$@" </dev/null >"$work/out" 2>&1); }

cp "$src/examples/arpeggio.psg" "$work/a.psg"
run "$build/tonvex.exe" -ym3 a.psg 'T:\new.ym'
status=$?
[ "$status" -eq 7 ] || fail "tonvex.exe to a full disk ended with $status, not 7: $(tr -d '\r' < "$work/out" | tail -n 2)"
[ ! -e "$full/new.ym" ] || fail "tonvex.exe to a full disk left part of new.ym"
# A plain conversion over an old file keeps it whole, and leaves nothing else.
run "$build/tonvex.exe" -ym3 a.psg 'T:\old.ym'
status=$?
[ "$status" -eq 7 ] || fail "tonvex.exe over an old file on a full disk ended with $status, not 7"
[ "$(cat "$full/old.ym")" = old ] || fail "tonvex.exe over an old file on a full disk lost it"
[ "$(ls "$full" | tr '\n' ' ')" = "filler old.ym " ] || fail "the full disk holds: $(ls "$full" | tr '\n' ' ')"

cp "$build/lha.exe" "$work/lha.exe"
run "$build/tonvex.exe" -c -ym3 a.psg 'T:\old.ym'
status=$?
[ "$status" -eq 8 ] || fail "tonvex.exe -c to a full disk ended with $status, not 8"
[ "$(cat "$full/old.ym")" = old ] || fail "tonvex.exe -c to a full disk lost the old YM file"
[ -s "$work/tonvex.bin" ] || fail "tonvex.exe -c to a full disk lost tonvex.bin"

printf '\000\006\003\001\000\007\002\002\017\202\003\000\002\001\002\126\060' > "$work/song.trk"
(cd "$full" && wine "$build/decode.exe" 'Z:'"$(echo "$work" | tr / '\\')"'\song.trk' </dev/null >"$work/out" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "decode.exe on a full disk ended with $status, not 1"
grep -q 'File Write Error!' "$work/out" || fail "decode.exe on a full disk did not say File Write Error!"

head -c 300 /dev/zero | tr '\0' '\021' > "$work/raw.bin"
run "$build/trackpack.exe" raw.bin 'T:\t.trk'
status=$?
[ "$status" -eq 8 ] || fail "trackpack.exe to a full disk ended with $status, not 8"

[ "$failed" -eq 0 ] && echo "every program reports the full disk"
exit "$failed"
