#!/bin/sh
# Configuring where pkg-config is missing: liblhasa, which only pkg-config
# finds, cannot be looked for, and the line says that, naming both
# packages, rather than that liblhasa is missing (it may be installed).
#   configure_message_test.sh CMAKE GENERATOR SOURCE_DIR
set -eu
cmake=$1
generator=$2
src=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvex-configure.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$src" -B "$work" -G "$generator" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    -DTONVEX_BUILD_TESTS=OFF -DTONVEX_BUILD_BENCH=OFF > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: configuring without pkg-config failed"; exit 1; }
want='-- liblhasa not looked for: pkg-config is missing (Debian: pkg-config, and liblhasa-dev): lha is not built'
grep -F -e "$want" "$work/configure.log" > /dev/null ||
    { grep -i lhasa "$work/configure.log"; echo "FAIL: no line says that pkg-config is missing"; exit 1; }
if grep -F 'liblhasa not found' "$work/configure.log"; then
    echo "FAIL: the line says liblhasa is missing where it was not looked for"
    exit 1
fi
echo "configuring without pkg-config names pkg-config"
