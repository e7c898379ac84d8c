#!/bin/sh
# Runs each example simulation in the background and talks to it through
# its pty with pty_talk: bytes go out to the testbench and come back.
# usage: demo.sh BUILD_DIR (as make passes it, relative to the project root)
# Each command is printed as it is run, so that it can be run again as
# printed from the same folder.
set -eu
build=${1%/}

# run_example NAME PATH_FILE [PLUSARG] -- LINE...: simulate build/NAME.vvp,
# whose slave-path file is PATH_FILE, and talk to it.
run_example() {
  name=$1 path_file=$2; shift 2
  plusargs=""
  if [ "$1" != -- ]; then plusargs=$1; shift; fi
  shift
  rm -f "$path_file"
  # -n: Ctrl-C ends the run instead of stopping at vvp's prompt.
  echo "== $name: vvp -n -M $build -m vpi_pty $build/$name.vvp${plusargs:+ $plusargs}"
  # shellcheck disable=SC2086
  vvp -n -M "$build" -m vpi_pty "$build/$name.vvp" $plusargs &
  sim=$!
  status=0
  "$build/pty_talk" "$path_file" "$@" || status=$?
  if [ $status != 0 ]; then kill $sim 2>/dev/null || true; fi
  wait $sim || status=$?
  [ $status = 0 ] || { echo "== $name: FAILED" >&2; exit 1; }
  echo
}

run_example echo_tb "$build/echo.pty" "+path=$build/echo.pty" -- \
  "Hello from the host" "tabs	and bytes go both ways"
# The UART example names its slave-path file and transcript at compile time.
run_example uart_tb "$build/uart_tb.pty" -- \
  "hello, uart" "each letter crossed the design's UART pins twice"
echo "== uart_tb's transcript of what the design sent, $build/uart_tb.log:"
cat "$build/uart_tb.log"
echo
echo "Demo done. To talk to a simulation yourself: make example-echo or"
echo "make example-uart, then attach picocom as docs/tasks.md shows."
