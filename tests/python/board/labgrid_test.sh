#!/bin/sh
# The labgrid example (examples/board/labgrid.yaml and test_labgrid.py)
# against a vpi_pty_board serving the example board under SIMULATOR (vvp
# or verilator), as a farm runs it: the environment file with this run's
# port, folder and build.
# usage: labgrid_test.sh BUILD SIMULATOR
set -eu
build=$(cd "$1" && pwd)
simulator=$2
cd "$(dirname "$0")/../../.."
case $simulator in
  vvp) run="exec vvp -n -M $build -m vpi_pty $build/board_tb.vvp" ;;
  *) [ -x "$build/board_verilator" ] || { echo "no Verilator model"; exit 77; }
     run="exec $build/board_verilator" ;;
esac
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$build/vpi_pty_board" --port rfc2217:0 --dir "$work/board" -- \
  sh -c "$run +boot=\$VPI_PTY_BOOT" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 300); do [ -s "$work/board/address" ] && break; sleep 0.1; done
address=$(cat "$work/board/address")
port=${address##*:}
sed -e "s|port: 5555|port: $port|" -e "s|build/vpi_pty_board|$build/vpi_pty_board|g" \
  -e "s|--dir build/board|--dir $work/board|g" examples/board/labgrid.yaml >"$work/labgrid.yaml"
status=0
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  --lg-env "$work/labgrid.yaml" examples/board/test_labgrid.py || status=$?
[ $status -eq 0 ] || { cat "$work/server.log"; tail -20 "$work/board/console.log"; }
exit $status
