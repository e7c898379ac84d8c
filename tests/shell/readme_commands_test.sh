#!/bin/sh
# Runs the README's Verilator commands exactly as printed, relative paths
# and all, from a directory laid out as the project root:
# - the --binary line, with the UART example as <design files> (the model is
#   not run: it would write the default slave-path file);
# - the C++ testbench of "Your own C++ testbench": built, run, and talked
#   to through its slave-path file, it answers upper-cased and ends at Ctrl-D;
# - the GHDL commands of "VHDL (GHDL)", where ghdl is installed: the UART
#   example answers upper-cased and the echo example echoes, and both end
#   at Ctrl-D.
# usage: readme_commands_test.sh VERILATOR BUILD_DIR
set -u
verilator=$1 build=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
line=$(grep -m1 '^verilator --binary' "$source/docs/verilator.md")
[ -n "$line" ] || { echo "FAILED: no line starting with 'verilator --binary' in docs/verilator.md"; exit 1; }
work=$(mktemp -d /tmp/vpi_pty_readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
ln -s "$source/hdl" "$work/hdl"
ln -s "$source/examples" "$work/examples"
# build/ of its own, holding the library: the example's slave-path file
# then lands here, apart from the build directory's.
mkdir "$work/build"
ln -s "$build/libpty_dpi.a" "$work/build/libpty_dpi.a"
ln -s "$build/libpty_ghdl.so" "$work/build/libpty_ghdl.so"
design="examples/uart/uart_tb.v examples/uart/upcase.v examples/uart/uart_rx.v examples/uart/uart_tx.v"
command=$(printf '%s\n' "$line" | sed "s|<design files>|$design|; s|^verilator|$verilator|")
echo "running: $command"
cd "$work" || exit 1
if ! env -u MAKEFLAGS sh -c "$command" >"$work/verilator.log" 2>&1; then
  cat "$work/verilator.log"
  echo "FAILED: the README's Verilator command"
  exit 1
fi
test -x obj_dir/Vuart_tb || { echo "FAILED: no obj_dir/Vuart_tb"; exit 1; }
echo "ok: the README's Verilator command builds the model"

# talk_to RUN_COMMAND PATH_FILE LINE EXPECTED NAME: runs the command in the
# background, sends LINE through the slave named in PATH_FILE with pty_talk
# (which ends with Ctrl-D), and checks the answer and a clean exit.
talk_to() {
  echo "running: $1"
  sh -c "$1" >"$work/$5_run.log" 2>&1 &
  sim=$!
  if ! "$build/pty_talk" --timeout 30 "$2" "$3" >"$work/$5_talk.log" 2>&1; then
    kill $sim 2>/dev/null
    cat "$work/$5_talk.log" "$work/$5_run.log"
    echo "FAILED: no answer from: $1"
    exit 1
  fi
  wait $sim
  status=$?
  cat "$work/$5_talk.log" "$work/$5_run.log"
  grep -q "$4" "$work/$5_talk.log" || { echo "FAILED: wrong answer from: $1"; exit 1; }
  [ $status = 0 ] || { echo "FAILED: exit status $status from: $1"; exit 1; }
}

section=$(sed -n '/^## Your own C++ testbench/,/^## /p' "$source/docs/verilator.md")
build_line=$(printf '%s\n' "$section" | grep -m1 '^verilator --cc --exe --build')
run_line=$(printf '%s\n' "$section" | grep -m1 '^obj_dir/')
[ -n "$build_line" ] && [ -n "$run_line" ] ||
  { echo "FAILED: no 'verilator --cc --exe --build' and 'obj_dir/...' lines in the section"; exit 1; }
rm -rf obj_dir
command=$(printf '%s\n' "$build_line" | sed "s|^verilator|$verilator|")
echo "running: $command"
if ! env -u MAKEFLAGS sh -c "$command" >"$work/cpp.log" 2>&1; then
  cat "$work/cpp.log"
  echo "FAILED: the README's C++ testbench command"
  exit 1
fi
talk_to "$run_line" build/uart_top.pty "from my own main" 'got   "FROM MY OWN MAIN' cpp
grep -q "Ctrl-D received" "$work/cpp_run.log" || { echo "FAILED: did not end at Ctrl-D"; exit 1; }
echo "ok: the README's C++ testbench builds, talks and ends"

# The pytest example's line, as printed (the build folder named, as this
# test's own build/ holds only the libraries).
line=$(grep -m1 'python3 -m pytest examples/pytest' "$source/docs/bridge.md" | sed 's/ *#.*//')
[ -n "$line" ] || { echo "FAILED: no 'python3 -m pytest examples/pytest' line in README.md"; exit 1; }
echo "running: $line"
if ! VPI_PTY_BUILD=$build PYTHONDONTWRITEBYTECODE=1 sh -c "$line" >"$work/pytest.log" 2>&1; then
  cat "$work/pytest.log"
  echo "FAILED: the README's pytest line"
  exit 1
fi
grep -q "2 passed" "$work/pytest.log" || { cat "$work/pytest.log"; echo "FAILED: not 2 passed"; exit 1; }
echo "ok: the README's pytest line runs the example's tests"

command -v ghdl >/dev/null || { echo "skipped: ghdl missing"; exit 0; }
section=$(sed -n '/^## VHDL (GHDL)/,/^## /p' "$source/docs/vhdl.md")
# The section's plain commands are for the mcode back end, which Debian's
# ghdl runs when no GHDL_BACKEND names another: run as a user without one.
if command -v ghdl-mcode >/dev/null; then
# Each 'ghdl -a' line with the 'ghdl -r' line after it: the UART example,
# then the echo example.
analyses=$(printf '%s\n' "$section" | grep '^ghdl -a .*--workdir=build ')
runs=$(printf '%s\n' "$section" | grep '^LD_LIBRARY_PATH=build ghdl -r .*--workdir=build ')
[ "$(printf '%s\n' "$analyses" | wc -l)" = 2 ] && [ "$(printf '%s\n' "$runs" | wc -l)" = 2 ] ||
  { echo "FAILED: not two 'ghdl -a' and two 'LD_LIBRARY_PATH=build ghdl -r' lines in the section"; exit 1; }
for k in 1 2; do
  analyse=$(printf '%s\n' "$analyses" | sed -n "${k}p")
  run=$(printf '%s\n' "$runs" | sed -n "${k}p")
  echo "running: $analyse"
  env -u GHDL_BACKEND sh -c "$analyse" >"$work/ghdl.log" 2>&1 ||
    { cat "$work/ghdl.log"; echo "FAILED: $analyse"; exit 1; }
  case $run in
    *" uart_tb "*) rm -f build/uart_tb_ghdl.pty
              talk_to "unset GHDL_BACKEND; $run" build/uart_tb_ghdl.pty "from vhdl" 'got   "FROM VHDL' ghdl_uart
              grep -q "Ctrl-D received" "$work/ghdl_uart_run.log" ||
                { echo "FAILED: did not end at Ctrl-D"; exit 1; } ;;
    *" echo_tb "*) rm -f build/echo_vhdl.pty
              talk_to "unset GHDL_BACKEND; $run" build/echo_vhdl.pty "from vhdl" 'got   "from vhdl' ghdl_echo ;;
    *) echo "FAILED: which example does this run? $run"; exit 1 ;;
  esac
done
echo "ok: the README's GHDL commands analyse, run and talk"
else
  echo "skipped: ghdl-mcode missing, for the mcode commands"
fi

# The LLVM back end's sequence from the build folder, line by line.
command -v ghdl-llvm >/dev/null || { echo "skipped: ghdl-llvm missing"; exit 0; }
llvm_analyse=$(printf '%s\n' "$section" | grep -m1 '^GHDL_BACKEND=llvm ghdl -a ')
llvm_elaborate=$(printf '%s\n' "$section" | grep -m1 '^cd build && GHDL_BACKEND=llvm ghdl -e ')
llvm_run=$(printf '%s\n' "$section" | grep -m1 '^LD_LIBRARY_PATH=build build/uart_tb')
[ -n "$llvm_analyse" ] && [ -n "$llvm_elaborate" ] && [ -n "$llvm_run" ] ||
  { echo "FAILED: no LLVM analyse, elaborate and run lines in the section"; exit 1; }
for step in "$llvm_analyse" "$llvm_elaborate"; do
  echo "running: $step"
  sh -c "$step" >"$work/llvm.log" 2>&1 || { cat "$work/llvm.log"; echo "FAILED: $step"; exit 1; }
done
rm -f build/uart_tb_ghdl.pty
talk_to "$llvm_run" build/uart_tb_ghdl.pty "from llvm" 'got   "FROM LLVM' ghdl_llvm
echo "ok: the README's LLVM commands build, run and talk"
