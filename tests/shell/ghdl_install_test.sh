#!/bin/sh
# A VHDL design against an installed vpi_pty, from a folder of the user's
# own, with no LD_LIBRARY_PATH: installed under a prefix short enough for
# the VHDL packages to name the library by its full path, the UART example
# runs under GHDL's mcode back end (ghdl -r) and its LLVM back end (ghdl -e,
# then the executable), and a VHDL-93 design gives its verdict under LLVM.
# usage: ghdl_install_test.sh BUILD_DIR   (for build/pty_talk)
set -u
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
command -v ghdl >/dev/null || { echo "skipped: ghdl missing"; exit 0; }
work=$(mktemp -d /tmp/vpi_pty_ghdl.XXXXXX)
# The library's path, <prefix>/lib/libpty_ghdl.so, within GHDL's 32.
prefix=$(mktemp -d /tmp/gXXXXXX)
trap 'rm -rf "$work" "$prefix"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

(cd "$source" && make install BUILD="$work/build" PREFIX="$prefix") >"$work/install.log" 2>&1
check "make install PREFIX=$prefix" test $? -eq 0
hdl=$prefix/share/vpi_pty
check "the installed pty_pkg.vhd names the installed library" \
  grep -q "VHPIDIRECT $prefix/lib/libpty_ghdl.so pty_ghdl_open\"" "$hdl/pty_pkg.vhd"
uart="$source/examples/uart/uart_rx.vhd $source/examples/uart/uart_tx.vhd $source/examples/uart/upcase.vhd"

# run_and_talk NAME COMMAND LINE EXPECTED STATUS: runs COMMAND (whose
# slave-path file is $work/NAME.pty) with no LD_LIBRARY_PATH, sends LINE
# through it, and checks the answer and the exit status.
run_and_talk() {
  name=$1 command=$2 line=$3 expected=$4 status=$5
  env -u LD_LIBRARY_PATH sh -c "$command" >"$work/$name.log" 2>&1 &
  sim=$!
  "$build/pty_talk" --timeout 30 "$work/$name.pty" "$line" >"$work/${name}_talk.log" 2>&1
  wait $sim
  got=$?
  check "$name: the design answers" grep -q "$expected" "$work/${name}_talk.log"
  check "$name: exit status $status" test $got -eq "$status"
}

mkdir "$work/mcode" "$work/llvm" "$work/llvm93"
if command -v ghdl-mcode >/dev/null; then
  cd "$work/mcode" || exit 1
  # shellcheck disable=SC2086
  GHDL_BACKEND=mcode ghdl -a --std=08 "$hdl/pty_pkg.vhd" "$hdl/pty_finish_08.vhd" \
    "$hdl/pty_uart.vhd" $uart "$source/examples/uart/uart_tb.vhd" >"$work/mcode_analyse.log" 2>&1
  check "mcode: the installed files analyse" test $? -eq 0
  run_and_talk mcode "GHDL_BACKEND=mcode ghdl -r --std=08 uart_tb -gPATH_FILE=$work/mcode.pty -gLOG_FILE=log" \
    "from mcode" 'got   "FROM MCODE' 0
else
  echo "skipped: ghdl-mcode missing"
fi

if command -v ghdl-llvm >/dev/null; then
  cd "$work/llvm" || exit 1
  # shellcheck disable=SC2086
  GHDL_BACKEND=llvm ghdl -a --std=08 "$hdl/pty_pkg.vhd" "$hdl/pty_finish_08.vhd" \
    "$hdl/pty_uart.vhd" $uart "$source/examples/uart/uart_tb.vhd" >"$work/llvm_build.log" 2>&1 &&
    GHDL_BACKEND=llvm ghdl -e --std=08 uart_tb >>"$work/llvm_build.log" 2>&1
  check "llvm: the installed files analyse and elaborate here" test -x uart_tb
  run_and_talk llvm "./uart_tb -gPATH_FILE=$work/llvm.pty -gLOG_FILE=log" "from llvm" \
    'got   "FROM LLVM' 0

  cd "$work/llvm93" || exit 1
  # shellcheck disable=SC2086
  GHDL_BACKEND=llvm ghdl -a --std=93c "$hdl/pty_pkg.vhd" "$hdl/pty_finish_93.vhd" \
    "$hdl/pty_uart.vhd" $uart "$source/tests/tb/verdict_93_tb.vhd" >"$work/llvm93_build.log" 2>&1 &&
    GHDL_BACKEND=llvm ghdl -e --std=93c verdict_93_tb >>"$work/llvm93_build.log" 2>&1
  check "llvm, VHDL-93: analysed and elaborated here" test -x verdict_93_tb
  run_and_talk llvm93 "./verdict_93_tb -gPATH_FILE=$work/llvm93.pty" "passed" 'got   "PASSED' 0
  check "llvm, VHDL-93: the verdict said" grep -q 'printed PASS_TEXT "PASSED"' "$work/llvm93.log"
else
  echo "skipped: ghdl-llvm missing"
fi

if [ $failures != 0 ]; then
  for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
fi
[ $failures = 0 ]
