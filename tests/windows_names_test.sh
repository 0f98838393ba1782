#!/bin/sh
# The Windows programs under wine, on what a Linux user leaves in a folder:
# symbolic links under the names the programs write, a directory named like
# the lock, and a lock left behind by a killed wineserver. Run alone, after
# the Windows tests: one row ends the wineserver, and every wine program
# with it.
#
#   sh tests/windows_names_test.sh BUILD_WIN_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
command -v wine >/dev/null 2>&1 || { echo "wine is missing: skipped"; exit 0; }
fail() { echo "FAIL: $*"; failed=1; }
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/tonvex.exe" "$build/decode.exe" "$build/lha.exe" "$work/"

# A fresh folder of its own for each row, with the example log in it.
row() {
    dir="$work/$1"
    mkdir -p "$dir"
    cp "$src/examples/arpeggio.psg" "$dir/a.psg"
}
# Runs a program of the build in the row's folder, at most 20 s; sets $status.
in_row() {
    program=$1
    shift
    (cd "$dir" && timeout 20 wine "$work/$program" "$@" </dev/null >out.txt 2>&1)
    status=$?
}
archive_of() { [ "$(dd if="$1" bs=1 skip=2 count=5 2>/dev/null)" = "-lh5-" ]; }

# A link under tonvex.bin: replaced, and the file it leads to keeps its bytes.
row bin-link
printf 'keep' > "$dir/v1"
ln -s v1 "$dir/tonvex.bin"
in_row tonvex.exe -c a.psg o1.ym
[ "$status" -eq 0 ] || fail "tonvex.bin as a link: status $status: $(tr -d '\r' < "$dir/out.txt" | tail -n 3)"
[ "$(cat "$dir/v1" 2>/dev/null)" = keep ] || fail "tonvex.bin as a link: v1 lost its bytes"
archive_of "$dir/o1.ym" || fail "tonvex.bin as a link: o1.ym is no archive"

# A -c name that is a link: the link gives way to the archive, and the file
# it led to keeps its bytes.
row ym-link
mkdir "$dir/lib"
printf 'keep' > "$dir/lib/song.ym"
ln -s lib/song.ym "$dir/out.ym"
in_row tonvex.exe -c a.psg out.ym
[ "$status" -eq 0 ] || fail "-c name as a link: status $status"
[ "$(cat "$dir/lib/song.ym" 2>/dev/null)" = keep ] || fail "-c name as a link: lib/song.ym lost its bytes"
archive_of "$dir/out.ym" || fail "-c name as a link: out.ym is no archive"

# A YM name that is a link, without -c: the link stays, and the file it
# leads to gets the new data, as on Linux; a second run through it too.
row plain-link
mkdir "$dir/lib"
printf 'old' > "$dir/lib/song.ym"
ln -s lib/song.ym "$dir/link.ym"
for run in 1 2; do
    in_row tonvex.exe -q a.psg link.ym
    [ "$status" -eq 0 ] || fail "a YM name as a link, run $run: status $status: $(tr -d '\r' < "$dir/out.txt")"
    [ -L "$dir/link.ym" ] || fail "a YM name as a link, run $run: the link was replaced"
    [ "$(dd if="$dir/lib/song.ym" bs=4 count=1 2>/dev/null)" = 'YM3!' ] ||
        fail "a YM name as a link, run $run: lib/song.ym did not get the data"
    [ "$(ls -A "$dir/lib")" = song.ym ] || fail "a YM name as a link, run $run: left in lib: $(ls -A "$dir/lib")"
done

# A link under out_int.bin for decode.
row decode-link
cp "$src/examples/song.trk" "$dir/song.trk"
printf 'keep' > "$dir/v1"
ln -s v1 "$dir/out_int.bin"
in_row decode.exe song.trk
[ "$status" -eq 0 ] || fail "out_int.bin as a link: status $status"
[ "$(cat "$dir/v1" 2>/dev/null)" = keep ] || fail "out_int.bin as a link: v1 lost its bytes"

# A directory named like the lock is refused at once.
row lock-directory
mkdir "$dir/tonvex.lock"
in_row tonvex.exe -c a.psg o.ym
[ "$status" -eq 3 ] || fail "a directory tonvex.lock: status $status (124 is the time limit)"

# A -c name that is a device or a FIFO, or a link to one, is refused with
# status 3; so is a name where standard error goes, and /dev/stderr stays
# the system's link.
row devices
mkfifo "$dir/fifo"
ln -s fifo "$dir/lfifo.ym"
ln -s /dev/null "$dir/lnull.ym"
for name in 'Z:\dev\null' lnull.ym lfifo.ym; do
    in_row tonvex.exe -c a.psg "$name"
    [ "$status" -eq 3 ] || fail "-c $name: status $status"
done
printf 'earlier\n' > "$dir/err.txt"
(cd "$dir" && timeout 20 wine "$work/tonvex.exe" -q a.psg 'Z:\dev\stderr' </dev/null >/dev/null 2>>err.txt)
status=$?
[ "$status" -eq 3 ] || fail "Z:\\dev\\stderr as the output: status $status"
[ -L /dev/stderr ] || fail "/dev/stderr is no longer a link"

# A lock left by a killed wineserver (a crash, a power loss) never blocks a
# later run. The archiver here is a slow stand-in, so that the kill comes
# while the lock is held.
row stale-lock
cp "$build/tests/argv_recorder.exe" "$dir/lha.exe"
(cd "$dir" && ARGV_RECORDER_SLEEP_MS=20000 wine "$work/tonvex.exe" -c a.psg first.ym </dev/null >/dev/null 2>&1) &
tries=0
while [ ! -f "$dir/times.txt" ] && [ "$tries" -lt 400 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
# A killed server leaves its clients waiting for it: the run, its archiver
# and wine's own services go too, as in a crash.
wineserver -k9 </dev/null >/dev/null 2>&1
pkill -9 -f "$work/" 2>/dev/null
pkill -9 -f 'C:\\windows\\system32\\' 2>/dev/null
wait
[ -e "$dir/tonvex.lock" ] || echo "note: the killed run left no tonvex.lock; the row proves less"
in_row tonvex.exe -c a.psg second.ym
[ "$status" -eq 0 ] || fail "after a killed run: status $status: $(tr -d '\r' < "$dir/out.txt" | tail -n 2)"
[ -e "$dir/tonvex.lock" ] && fail "after a killed run: the lock it took over stayed"

# A user's own file of that name stays as it is, and -c is refused.
row users-lock
printf 'mine' > "$dir/tonvex.lock"
in_row tonvex.exe -c a.psg o.ym
[ "$status" -eq 3 ] || fail "a user's tonvex.lock: status $status"
[ "$(cat "$dir/tonvex.lock")" = mine ] || fail "a user's tonvex.lock was changed"

[ "$failed" -eq 0 ] && echo "wine keeps every file under links, locks and kills"
exit "$failed"
