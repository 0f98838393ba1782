#!/bin/sh
# The README's install lines on a fresh Debian, as a newcomer follows them:
# a minimal Debian 12 (mmdebstrap's minbase) gets the README's minimal
# apt-get line, then the README's test command must pass on a copy of the
# tree; then the README's full line must install, configuring must leave
# nothing out, and the test command must pass again. Run as root (mmdebstrap builds the system in a
# directory of its own and runs the commands inside it, with /proc and /dev
# mounted); it needs Debian's mirrors.
#
#   sh tests/fresh_debian_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
readme=$src/README.md
# The code blocks of the README's Install section: the minimal line, then
# the full one; and the second block of the README, its test command.
install_block() {
    awk -v want="$1" '/^## / { s = ($0 == "## Install") } s && /^```/ { f++; next } s && f == 2 * want - 1 { print }' "$readme"
}
minimal=$(install_block 1)
full=$(install_block 2)
test_command=$(awk '/^```/ { fence++; next } fence == 3 { print; exit }' "$readme")
for line in "$minimal" "$full"; do
    case $line in
    "apt-get install "*) ;;
    *) echo "FAIL: the README's Install section does not give an apt-get line: $line"; exit 1 ;;
    esac
done
[ -n "$test_command" ] || { echo "FAIL: no test command in the README"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tree as it is (a clean clone in CI), without the build folders.
(cd "$src" && git ls-files -z | xargs -0 tar -cf "$work/tree.tar")

cat > "$work/inside.sh" <<EOF
set -eu
export DEBIAN_FRONTEND=noninteractive
mkdir -p /src && tar -C /src -xf /tree.tar
echo "=== the minimal line: $minimal"
$minimal
echo "=== the test command: $test_command"
cd /src && sh -c '$test_command'
echo "=== the full line: $full"
$full
cd /src && rm -rf build && cmake -B build > /configure.log 2>&1 || { cat /configure.log; exit 1; }
if grep -i 'not found\|missing' /configure.log; then echo "FAIL: with the full line, configuring leaves something out"; exit 1; fi
echo "=== the test command again, with everything the full line brings"
sh -c '$test_command'
echo "=== both lines work"
EOF
mmdebstrap --variant=minbase --mode=root \
    --customize-hook="cp '$work/tree.tar' '$work/inside.sh' \"\$1/\"" \
    --customize-hook='chroot "$1" sh /inside.sh' \
    bookworm /dev/null
