#!/bin/sh
# The build checks what the HDL bridges repeat of the library
# (cmake/check_bridges.cmake): the calls hdl/pty_uart.v declares for
# Verilator's $c must match the DPI library's headers, the foreign
# subprograms of hdl/pty_pkg.vhd the GHDL library's functions, and the
# event codes in the HDL files src/channel/line_codes.def. Here: the tree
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

# refused FILE FROM TO SAID WHAT: a copy of the tree with FROM replaced by
# TO in FILE fails the check, with SAID in its messages.
refused() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cp -R "$root/hdl" "$root/src" "$root/include" "$work/tree"
  sed -i "s/$2/$3/" "$work/tree/$1"
  grep -qF -- "$3" "$work/tree/$1" || fail "no $5 to change in $1"
  check "$work/tree" && fail "a wrong $5 in $1 passed"
  grep -qF -- "$4" "$work/said" || { cat "$work/said"; fail "no message for a wrong $5"; }
  echo "ok: a wrong $5 fails the build, said"
}
refused hdl/pty_uart.v 'extern "C" int pty_bridge_send_on(int chan, char value);' \
  'extern "C" int pty_bridge_send_on(int chan, int value);' \
  "differs from the DPI library" declaration
refused hdl/pty_pkg.vhd 'constant PTY_RUN_ENDS     : integer := 262;' \
  'constant PTY_RUN_ENDS     : integer := 263;' "PTY_RUN_ENDS is not 262" "event code"
refused hdl/pty_pkg.vhd 'impure function pty_can_send_on(chan : integer) return integer;' \
  'impure function pty_can_send_on(chan : integer) return boolean;' \
  "differs from the GHDL library" "VHDL result type"
refused hdl/pty_pkg.vhd 'procedure pty_design_ready_on(chan : integer; ready : boolean);' \
  'procedure pty_design_ready_on(chan : integer; ready : integer);' \
  "differs from the GHDL library" "VHDL argument type"
