#!/bin/sh
# Runs the README's quick start as printed, from a folder laid out as the
# project root (hdl/ and examples/ linked, build/ holding the module and
# build/pty_talk): the echo comes back and the run ends with status 0. The
# block's first line, `make`, is what built BUILD_DIR.
# usage: quick_start_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
# The section's first sh block, its comments taken off.
block=$(sed -n '/^## Quick start/,/^## /p' "$source/README.md" |
        awk '/^```sh/ { inside = 1; next } /^```/ { if (inside) exit } inside' | sed 's/  *# .*//')
fail() { echo "FAILED: $*"; exit 1; }
[ "$(printf '%s\n' "$block" | head -n 1)" = make ] || fail "the quick start does not begin with make"
work=$(mktemp -d /tmp/vpi_pty_quick.XXXXXX)
trap 'rm -rf "$work"' EXIT
ln -s "$source/hdl" "$work/hdl"
ln -s "$source/examples" "$work/examples"
mkdir "$work/build"
ln -s "$build/vpi_pty.vpi" "$work/build/vpi_pty.vpi"
ln -s "$build/pty_talk" "$work/build/pty_talk"
cd "$work" || exit 1
printf '%s\n' "$block" | sed 1d >"$work/quick.sh"
echo "running:"; cat "$work/quick.sh"
sh "$work/quick.sh" >"$work/quick.log" 2>&1
status=$?
# The simulation went to the background: wait for its last line.
for _ in $(seq 100); do grep -q "echo_tb: finished" "$work/quick.log" && break; sleep 0.1; done
cat "$work/quick.log"
[ $status = 0 ] || fail "the quick start exited with $status"
grep -q "hello, simulation" "$work/quick.log" || fail "no echo of the line sent"
grep -q "echo_tb: finished" "$work/quick.log" || fail "the simulation did not finish at Ctrl-D"
echo "ok: the README's quick start echoes through the pty and ends"
