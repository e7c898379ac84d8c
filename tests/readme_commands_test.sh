#!/bin/sh
# Runs the README's Verilator command exactly as printed, relative paths
# and all, from a directory laid out as the project root, with the UART
# example as <design files>. (The model is not run: it would write the
# default slave-path file.)
# usage: readme_commands_test.sh VERILATOR BUILD_DIR
set -u
verilator=$1 build=$2
source=$(cd "$(dirname "$0")/.." && pwd)
line=$(grep -m1 '^verilator --binary' "$source/README.md")
[ -n "$line" ] || { echo "FAILED: no line starting with 'verilator --binary' in README.md"; exit 1; }
work=$(mktemp -d /tmp/vpi_pty_readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
ln -s "$source/hdl" "$work/hdl"
ln -s "$source/examples" "$work/examples"
ln -s "$build" "$work/build"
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
