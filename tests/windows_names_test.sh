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
# the system's link. A faulty build would rename over the names under /dev,
# so the row runs, as root, in a mount namespace whose /dev is its own, with
# a wineserver of its own started there (the one running now ends first):
# the server is the process that renames.
row devices
mkfifo "$dir/fifo"
ln -s fifo "$dir/lfifo.ym"
ln -s /dev/null "$dir/lnull.ym"
printf 'earlier\n' > "$dir/err.txt"
device_rows='
for name in "Z:\\dev\\null" lnull.ym lfifo.ym; do
    (cd "$dir" && timeout 20 wine "$work/tonvex.exe" -c a.psg "$name" </dev/null >out.txt 2>&1)
    status=$?
    [ "$status" -eq 3 ] || printf "FAIL: -c %s: status %s\\n" "$name" "$status"
done
(cd "$dir" && timeout 20 wine "$work/tonvex.exe" -q a.psg "Z:\\dev\\stderr" </dev/null >/dev/null 2>>err.txt)
status=$?
[ "$status" -eq 3 ] || printf "FAIL: Z:\\\\dev\\\\stderr as the output: status %s\\n" "$status"
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
[ -L /dev/stderr ] && [ -L /dev/stdin ] && [ -c /dev/null ] || echo "FAIL: the private /dev was changed"
'
private_dev='mount -t tmpfs -o mode=755 tonvex-test-dev /dev &&
    mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 && mknod -m 666 /dev/full c 1 7 &&
    mknod -m 666 /dev/random c 1 8 && mknod -m 666 /dev/urandom c 1 9 && ln -s /proc/self/fd /dev/fd &&
    ln -s /proc/self/fd/0 /dev/stdin && ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr &&
    mkdir -m 1777 /dev/shm || { echo "no private /dev"; exit 125; }
exec sh -c "$0"'
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
    echo "note: the device row is skipped: it needs root and unshare (util-linux) for a /dev of its own"
else
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    device_out=$(dir="$dir" work="$work" unshare --mount --propagation private sh -c "$private_dev" "$device_rows" 2>&1)
    case $device_out in
    *"no private /dev"* | unshare:*) echo "note: the device row is skipped: $device_out" ;;
    *FAIL:*) printf '%s\n' "$device_out" | grep 'FAIL:'; failed=1 ;;
    esac
fi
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
