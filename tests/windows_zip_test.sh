#!/bin/sh
# The Windows zip as a user unpacks it: what it holds, programs stripped,
# every text with CR LF line ends, the pages plain ASCII with nothing of
# Linux in them, and the licence and notices it owes.
#
#   sh tests/windows_zip_test.sh CPACK BUILD_DIR
set -u
cpack=$1
build=$2
fail() { echo "FAIL: $*"; failed=1; }
failed=0
(cd "$build" && "$cpack" -G ZIP >/dev/null) || { echo "FAIL: cpack could not make the zip"; exit 1; }
build=$(cd "$build" && pwd)
zip=$(ls "$build"/tonvex-*-win64.zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && bsdtar -xf "$zip") || { echo "FAIL: the zip does not unpack"; exit 1; }

listing=$(cd "$work" && ls | tr '\n' ' ')
expected="LICENSE.txt README.md README.txt THIRD-PARTY-NOTICES.txt decode.exe decode.txt docs examples lha.exe players tonvex.exe tonvex.txt trackpack.exe trackpack.txt "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
players=$(cd "$work/players" && find . -type f | sort | tr '\n' ' ')
[ "$players" = "./m68k/psg_frame.s ./m68k/sndh.s ./m68k/st_player.s ./m68k/trkstream.s ./z80/ay_player.asm ./z80/msx_bank.asm ./z80/msx_cart.asm ./z80/msx_kss.asm ./z80/msx_pace.asm ./z80/msx_ram.asm ./z80/msx_setup.asm ./z80/player128.asm ./z80/tape128.asm ./z80/trkstream.asm " ] || fail "players holds: $players"
examples=$(cd "$work/examples" && find . -type f | sort | tr '\n' ' ')
[ "$examples" = "./st/player.s ./st/prg_end.s ./zx128/demo.asm ./zx128/player.asm " ] || fail "examples holds: $examples"
# The manual's pages, every one of the tree's, so the README's links work.
src=$(cd "$(dirname "$0")/.." && pwd)
pages=$(cd "$work/docs" && ls | tr '\n' ' ')
[ "$pages" = "$(cd "$src/docs" && ls | tr '\n' ' ')" ] || fail "docs holds: $pages"

for exe in tonvex decode trackpack lha; do
    f="$work/$exe.exe"
    size=$(wc -c < "$f")
    [ "$size" -lt 1048576 ] || fail "$exe.exe is $size bytes, not stripped?"
    if x86_64-w64-mingw32-objdump -h "$f" | grep -q '\.debug'; then fail "$exe.exe has debug sections"; fi
done

for text in LICENSE.txt README.md README.txt THIRD-PARTY-NOTICES.txt tonvex.txt decode.txt trackpack.txt $(cd "$work" && ls docs/*.md) \
    players/z80/trkstream.asm players/z80/player128.asm players/z80/tape128.asm players/m68k/trkstream.s \
    players/m68k/psg_frame.s players/m68k/st_player.s examples/zx128/player.asm examples/zx128/demo.asm \
    examples/st/player.s examples/st/prg_end.s players/z80/msx_cart.asm players/z80/msx_ram.asm players/z80/msx_bank.asm \
    players/z80/msx_kss.asm players/z80/msx_pace.asm players/z80/msx_setup.asm players/z80/ay_player.asm players/m68k/sndh.s; do
    f="$work/$text"
    [ -s "$f" ] || { fail "$text is empty"; continue; }
    # Every line feed follows a carriage return.
    lf=$(tr -cd '\n' < "$f" | wc -c)
    crlf=$(grep -c "$(printf '\r')\$" "$f")
    [ "$lf" -eq "$crlf" ] || fail "$text: $lf lines, $crlf of them end in CR LF"
done

for text in LICENSE.txt README.txt tonvex.txt decode.txt trackpack.txt; do
    other=$(LC_ALL=C tr -d '\r\n\t\040-\176' < "$work/$text" | wc -c)
    [ "$other" -eq 0 ] || fail "$text holds $other bytes outside printable ASCII"
done

for page in tonvex.txt decode.txt trackpack.txt; do
    for linux in /dev/ ./lha 'ln -s' xargs /usr/ 'sh -c'; do
        if grep -qF -- "$linux" "$work/$page"; then fail "$page speaks of $linux"; fi
    done
done
grep -q 'lha.com, lha.exe, lha.bat' "$work/tonvex.txt" || fail "tonvex.txt does not give the archiver order"
grep -q 'for %f in (\*.psg) do' "$work/tonvex.txt" || fail "tonvex.txt has no batch loop for cmd.exe"

grep -q '^MIT License' "$work/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
grep -q 'Copyright (c) 2026 TONVEX developers' "$work/LICENSE.txt" || fail "LICENSE.txt lacks the copyright line"
grep -q 'Permission to use, copy, modify, and/or distribute this software' "$work/THIRD-PARTY-NOTICES.txt" ||
    fail "THIRD-PARTY-NOTICES.txt lacks liblhasa's ISC licence"
grep -q 'Simon Howard' "$work/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt lacks liblhasa's copyright"
grep -q 'mingw-w64-libraries/winpthreads' "$work/THIRD-PARTY-NOTICES.txt" ||
    fail "THIRD-PARTY-NOTICES.txt lacks the winpthreads notice"
grep -q 'mingw-w64-crt' "$work/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt lacks the runtime notice"
grep -q 'lha.exe' "$work/README.txt" || fail "README.txt does not say where lha.exe goes"
grep -q 'players\\z80' "$work/README.txt" || fail "README.txt does not say where the players are"
for page in tonvex.txt decode.txt trackpack.txt; do
    grep -q '^REPORTING BUGS' "$work/$page" || fail "$page has no REPORTING BUGS section"
done

# Unpacked as a user unpacks it, tonvex.exe -c in a folder that holds no
# archiver takes the lha.exe beside it.
if command -v wine >/dev/null 2>&1; then
    mkdir "$work/songs"
    cp "$(dirname "$0")/../examples/arpeggio.psg" "$work/songs/tune.psg"
    (cd "$work/songs" && wine "$work/tonvex.exe" -c -ym3 tune.psg tune.ym </dev/null >log 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "tonvex.exe -c from the unpacked zip ended with $status: $(tr -d '\r' < "$work/songs/log")"
    [ ! -e "$work/songs/tonvex.bin" ] || fail "tonvex.exe -c from the unpacked zip left tonvex.bin"
    [ "$(dd if="$work/songs/tune.ym" bs=1 skip=2 count=5 2>/dev/null)" = "-lh5-" ] ||
        fail "tune.ym from the unpacked zip is not an -lh5- archive"
else
    echo "wine is missing: tonvex.exe -c from the unpacked zip is not tried"
fi

[ "$failed" -eq 0 ] && echo "the zip holds what it must"
exit "$failed"
