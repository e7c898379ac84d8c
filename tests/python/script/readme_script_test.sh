#!/bin/sh
# Runs the commands of the README's "Console tests in simulation time" as
# printed, from a folder laid out as the project root: the script line, and
# the record-and-replay lines on a transcript recorded here (by the
# example's own script, since the README's recording is typed by hand).
# usage: readme_script_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../../.." && pwd)
section=$(sed -n '/^## Console tests in simulation time/,/^## /p' "$source/docs/scripts.md")
run_line=$(printf '%s\n' "$section" | grep -m1 '^vvp .*+vpi_pty_script=examples/uart/session.script')
record_line=$(printf '%s\n' "$section" | grep -m1 '^build/vpi_pty_script --from ')
replay_line=$(printf '%s\n' "$section" | grep -m1 '^vvp .*+vpi_pty_script=build/session.script')
[ -n "$run_line" ] && [ -n "$record_line" ] && [ -n "$replay_line" ] ||
  { echo "FAILED: the section's script, record and replay lines are not all there"; exit 1; }
work=$(mktemp -d /tmp/vpi_pty_script_readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
ln -s "$source/examples" "$work/examples"
mkdir "$work/build"
for f in vpi_pty.vpi vpi_pty_script; do ln -s "$build/$f" "$work/build/$f"; done
cd "$work" || exit 1
# The UART example as make builds it, its transcript in this folder's
# build/ rather than the build folder's, which other tests write.
iverilog -g2012 -o build/uart_tb.vvp -Puart_tb.LOG_FILE=\"build/uart_tb.log\" \
  examples/uart/uart_tb.v examples/uart/upcase.v examples/uart/uart_rx.v examples/uart/uart_tx.v \
  "$source/hdl/pty_uart.v" || { echo "FAILED: the UART example does not compile"; exit 1; }
for line in "$run_line" "VPI_PTY_LOG_TIME=1 VPI_PTY_LOG_INPUT=1 $run_line" "$record_line" "$replay_line"; do
  echo "running: $line"
  sh -c "$line" >"$work/out.log" 2>&1 || { cat "$work/out.log"; echo "FAILED: $line"; exit 1; }
  cat "$work/out.log"
done
grep -q "^send " build/session.script || { cat build/session.script; echo "FAILED: no send in the script"; exit 1; }
grep -q "ran to its end: exit status 0" "$work/out.log" || { echo "FAILED: the replay did not pass"; exit 1; }
echo "ok: the README's script, record and replay lines"
