#!/bin/sh
# The build checks what the HDL bridges repeat of the library
# (cmake/check_bridges.cmake): the calls hdl/pty_uart.v declares for
# Verilator's $c must match the DPI library's headers, and the event codes
# in the HDL files must match src/channel/line_codes.def. Here: the tree
# as it is passes, and a copy with one wrong declaration, or one wrong
# code, fails with a message that names it.
# usage: bridge_prototypes_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
check() {  # check TREE: the build's check on TREE; its messages, unwrapped, in $work/said
  cmake -DSOURCE="$1" -DCXX="${CXX:-g++}" -DSTAMP="$work/stamp" \
    -P "$root/cmake/check_bridges.cmake" >"$work/raw" 2>&1
  status=$?
  tr '\n' ' ' <"$work/raw" | tr -s ' ' >"$work/said"
  return $status
}
check "$root" || { cat "$work/said"; fail "the tree as it is fails the check"; }
echo "ok: the bridges agree with the library"

copy() {  # a copy of what the check reads, in $work/tree
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cp -R "$root/hdl" "$root/src" "$root/include" "$work/tree"
}
copy
sed -i 's/extern "C" int pty_bridge_send(int chan, char value);/extern "C" int pty_bridge_send(int chan, int value);/' \
  "$work/tree/hdl/pty_uart.v"
grep -q 'pty_bridge_send(int chan, int value)' "$work/tree/hdl/pty_uart.v" || fail "no declaration to change"
check "$work/tree" && fail "a wrong declaration in hdl/pty_uart.v passed"
grep -q "differs from the DPI library" "$work/said" || { cat "$work/said"; fail "no message"; }
echo "ok: a wrong declaration fails the build, said"

copy
sed -i 's/constant PTY_RUN_ENDS     : integer := 262;/constant PTY_RUN_ENDS     : integer := 263;/' \
  "$work/tree/hdl/pty_pkg.vhd"
grep -q 'PTY_RUN_ENDS     : integer := 263' "$work/tree/hdl/pty_pkg.vhd" || fail "no code to change"
check "$work/tree" && fail "a wrong code in hdl/pty_pkg.vhd passed"
grep -q "PTY_RUN_ENDS is not 262" "$work/said" || { cat "$work/said"; fail "no message"; }
echo "ok: a wrong event code fails the build, said"
