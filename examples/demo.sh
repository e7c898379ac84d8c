#!/bin/sh
# Runs each example simulation in the background and talks to it through
# its pty with pty_talk: bytes go out to the testbench and come back.
# usage: demo.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)

# run_example NAME LINE...: simulate build/NAME.vvp and talk to it.
run_example() {
  name=$1; shift
  path_file="$build/$name.pty"
  rm -f "$path_file"
  echo "== $name: vvp -M $build -m vpi_pty $name.vvp +path=$path_file"
  vvp -n -M "$build" -m vpi_pty "$build/$name.vvp" "+path=$path_file" &
  sim=$!
  status=0
  "$build/pty_talk" "$path_file" "$@" || status=$?
  if [ $status != 0 ]; then kill $sim 2>/dev/null || true; fi
  wait $sim || status=$?
  [ $status = 0 ] || { echo "== $name: FAILED" >&2; exit 1; }
  echo
}

run_example echo_tb "Hello from the host" "tabs	and bytes go both ways"
run_example uart_tb "hello, uart" "each letter crossed the design's UART pins twice"
echo "Demo done. To talk to a simulation yourself: make example-echo or"
echo "make example-uart, then attach picocom as the README shows."
