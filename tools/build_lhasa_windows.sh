#!/bin/sh
# Builds Debian's liblhasa for 64-bit Windows with mingw-w64, as a static
# library under PREFIX (lib/, include/, lib/pkgconfig/liblhasa.pc), for the
# Windows build of lha and trackpack, with its licence in
# PREFIX/share/doc/lhasa/COPYING.
#
#   tools/build_lhasa_windows.sh PREFIX
#
# It fetches the source package with apt-get source, from a deb-src list of
# its own kept beside PREFIX: the system's apt configuration stays as it is.
# Needs dpkg-dev, autoconf, automake, libtool, make and the cross compiler.
set -eu
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
work="$prefix.src"
if [ -f "$prefix/lib/liblhasa.a" ] && [ -f "$prefix/lib/pkgconfig/liblhasa.pc" ] &&
    [ -f "$prefix/share/doc/lhasa/COPYING" ]; then
    echo "liblhasa for Windows is already in $prefix"
    exit 0
fi
rm -rf "$work"
mkdir -p "$work/lists/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    > "$work/sources.list"
apt_options="-o Dir::Etc::SourceList=$work/sources.list -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists=$work/lists"
# shellcheck disable=SC2086
apt-get $apt_options update
# shellcheck disable=SC2086
(cd "$work" && apt-get $apt_options source lhasa)
source_dir=$(find "$work" -maxdepth 1 -type d -name 'lhasa-*' | head -n 1)
[ -n "$source_dir" ] || { echo "the lhasa source package did not unpack"; exit 1; }
cd "$source_dir"
# The source package has no configure script: make it.
autoreconf -fi > /dev/null
./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static \
    CC=x86_64-w64-mingw32-gcc-posix > /dev/null
# The library alone; lhasa's own lha.exe is not wanted.
make -C lib -j"$(nproc 2>/dev/null || echo 2)" > /dev/null
make -C lib install > /dev/null
mkdir -p "$prefix/lib/pkgconfig"
cp liblhasa.pc "$prefix/lib/pkgconfig/liblhasa.pc"
# Its licence, for the notices of the programs that link it.
mkdir -p "$prefix/share/doc/lhasa"
cp COPYING "$prefix/share/doc/lhasa/COPYING"
echo "liblhasa for Windows is in $prefix"
