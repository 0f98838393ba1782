#!/bin/sh
# Installs the build into a scratch prefix and packs it as a Debian package,
# then runs the installed and the packaged programs from elsewhere.
#   install_test.sh BUILD_DIR SOURCE_DIR install|package
set -eu
build=$1
src=$2
mode=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvex-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

case $mode in
install)
    cmake --install "$build" --prefix "$work/root/usr" >/dev/null
    ;;
package)
    # What a package needs besides the build: without them cpack refuses
    # (see packaging/check_package.cmake.in), and this test skips.
    missing=""
    command -v dpkg-shlibdeps >/dev/null 2>&1 || missing="$missing dpkg-dev"
    command -v file >/dev/null 2>&1 || missing="$missing file"
    [ -x "$build/lha" ] || missing="$missing liblhasa-dev"
    if [ -n "$missing" ]; then
        echo "skipped: the Debian package needs:$missing (apt-get install$missing)"
        exit 77
    fi
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
    deb=$(ls "$work"/pkg/tonvex_*.deb)
    dpkg-deb -I "$deb" | grep -q 'Suggests:' && fail "the package suggests another package"
    dpkg-deb -x "$deb" "$work/root"
    ;;
*) fail "unknown mode $mode" ;;
esac

for f in bin/tonvex bin/decode bin/trackpack share/man/man1/tonvex.1.gz share/man/man1/decode.1.gz \
    share/man/man1/trackpack.1.gz share/doc/tonvex/copyright share/doc/tonvex/changelog.gz share/doc/tonvex/README.md \
    share/tonvex/players/z80/trkstream.asm share/tonvex/players/z80/player128.asm share/tonvex/players/z80/tape128.asm \
    share/tonvex/players/m68k/trkstream.s share/tonvex/players/m68k/psg_frame.s share/tonvex/players/m68k/st_player.s \
    share/tonvex/players/m68k/hatari_play.sh share/tonvex/examples/zx128/player.asm share/tonvex/examples/zx128/demo.asm share/tonvex/examples/st/player.s \
    share/tonvex/examples/st/prg_end.s share/tonvex/players/z80/msx_cart.asm share/tonvex/players/z80/msx_ram.asm \
    share/tonvex/players/z80/msx_bank.asm share/tonvex/players/z80/msx_kss.asm share/tonvex/players/z80/msx_pace.asm \
    share/tonvex/players/z80/msx_setup.asm share/tonvex/players/z80/ay_player.asm share/tonvex/players/m68k/sndh.s; do
    [ -f "$work/root/usr/$f" ] || fail "$f is not installed"
done
for f in bin/pack share/man/man1/pack.1 share/man/man1/pack.1.gz share/tonvex/lha; do
    [ ! -e "$work/root/usr/$f" ] || fail "$f is installed, which another package or an old layout owns"
done
[ -x "$work/root/usr/share/tonvex/players/m68k/hatari_play.sh" ] || fail "hatari_play.sh is not installed as a program"
# The archiver is built only with liblhasa, and is a private helper.
if [ -x "$build/lha" ]; then
    [ -x "$work/root/usr/lib/tonvex/lha" ] || fail "the archiver is not installed as lib/tonvex/lha"
fi
for page in tonvex decode trackpack; do
    gz="$work/root/usr/share/man/man1/$page.1.gz"
    # gzip -n: no name (flag byte 0) and no time (bytes 4 to 7 zero).
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] || fail "$page.1.gz keeps a name or a time"
    gzip -dc "$gz" | cmp -s - "$src/man/$page.1" || fail "$page.1.gz is not man/$page.1"
    gzip -dc "$gz" | grep -q '^\.SH REPORTING BUGS' || fail "$page.1 has no REPORTING BUGS section"
    if command -v groff >/dev/null 2>&1; then
        warnings=$(gzip -dc "$gz" | groff -man -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
    fi
done
cmp -s "$work/root/usr/share/doc/tonvex/README.md" "$src/README.md" || fail "the installed README.md is not the tree's"
# The pages the README links to, beside it as in the tree.
for page in "$src"/docs/*.md; do
    cmp -s "$work/root/usr/share/doc/tonvex/docs/${page##*/}" "$page" || fail "docs/${page##*/} is not installed as the tree's"
done
[ "$(ls "$work/root/usr/share/doc/tonvex/docs" | wc -l)" -eq "$(ls "$src"/docs/*.md | wc -l)" ] ||
    fail "the installed docs/ holds other files than the tree's"
head -n 1 "$work/root/usr/share/doc/tonvex/copyright" | grep -q '^Format: ' || fail "the copyright file is not machine-readable"
copyright="$work/root/usr/share/doc/tonvex/copyright"
grep -q '^License: Expat$' "$copyright" || fail "the copyright file does not name the Expat licence"
grep -q 'Permission is hereby granted, free of charge' "$copyright" || fail "the copyright file lacks the licence text"
if grep -qi 'all rights reserved' "$copyright"; then fail "the copyright file still reserves all rights"; fi

mkdir "$work/elsewhere"
cd "$work/elsewhere"
PATH="$work/root/usr/bin:$PATH"
export PATH
out=$(tonvex -ym5 -as "$src/examples/arpeggio.psg" song.ym) || fail "tonvex failed: $out"
printf '%s\n' "$out" | grep -q '^Done\.$' || fail "tonvex did not finish: $out"
head -c 4 song.ym | grep -q 'YM5!' || fail "song.ym is not a YM5 file"
printf '\000\006\003\001\000\007\002\002\017\202\003\000\002\001\002\126\060' > song.trk
out=$(decode song.trk) || fail "decode failed: $out"
[ "$(od -An -tx1 out_int.bin | tr -d ' \n')" = 0f0707070102 ] || fail "decode unpacked the wrong bytes"
cp out_int.bin stream.bin
out=$(trackpack stream.bin again.trk) || fail "trackpack failed: $out"
out=$(decode again.trk) || fail "decode of the packed track failed: $out"
cmp -s out_int.bin stream.bin || fail "the packed track does not unpack to its stream"
if [ -x "$work/root/usr/lib/tonvex/lha" ]; then
    # A first -c in a directory that holds no archiver takes the one
    # installed with tonvex, as a new user meets it after the install.
    mkdir "$work/first"
    (cd "$work/first" && tonvex -c -ym3 "$src/examples/arpeggio.psg" first.ym > log) ||
        fail "a first tonvex -c without ./lha failed: $(cat "$work/first/log")"
    [ ! -e "$work/first/tonvex.bin" ] || fail "the first tonvex -c left tonvex.bin behind"
    [ "$(dd if="$work/first/first.ym" bs=1 skip=2 count=5 2>/dev/null)" = "-lh5-" ] ||
        fail "first.ym is not an -lh5- archive"
    ln -s "$work/root/usr/lib/tonvex/lha" lha
    out=$(tonvex -c -ym3 "$src/examples/arpeggio.psg" packed.ym) || fail "tonvex -c failed: $out"
    [ ! -e tonvex.bin ] || fail "tonvex -c left tonvex.bin behind"
    [ "$(dd if=packed.ym bs=1 skip=2 count=5 2>/dev/null)" = "-lh5-" ] || fail "packed.ym is not an -lh5- archive"
fi
if [ "$mode" = install ] && [ -x "$build/lha" ]; then
    # A prefix whose bin is a link to another directory, as dotfile setups
    # make ~/.local/bin: the installed archiver is found from the bin that
    # tonvex was started from, by its path and through PATH.
    mkdir -p "$work/dotfiles/bin" "$work/linked"
    ln -s "$work/dotfiles/bin" "$work/linked/bin"
    cmake --install "$build" --prefix "$work/linked" >/dev/null
    mkdir "$work/linked-run"
    cd "$work/linked-run"
    out=$("$work/linked/bin/tonvex" -c -ym3 "$src/examples/arpeggio.psg" by-path.ym) ||
        fail "tonvex -c from a linked bin, by its path, failed: $out"
    out=$(PATH="$work/linked/bin:/usr/bin:/bin" tonvex -c -ym3 "$src/examples/arpeggio.psg" by-search.ym) ||
        fail "tonvex -c from a linked bin, through PATH, failed: $out"
    for f in by-path.ym by-search.ym; do
        [ "$(dd if="$f" bs=1 skip=2 count=5 2>/dev/null)" = "-lh5-" ] || fail "$f is not an -lh5- archive"
    done
fi
echo "ok: $mode"
