#!/bin/sh
# Runs the commands of the README's "A simulated board in a farm" as
# printed, from a folder laid out as the project root: the server line
# (in the background), each power line but telnet's, which is for a
# person, and the labgrid line, which drives the board through labgrid's
# drivers. Port 5555 is the README's; where something here holds it, the
# server line runs on a free port instead and the labgrid line, whose
# environment names 5555, is skipped.
# usage: readme_board_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../../.." && pwd)
section=$(sed -n '/^## A simulated board in a farm/,/^## /p' "$source/docs/board.md")
server_line=$(printf '%s\n' "$section" | grep -m1 '^build/vpi_pty_board --port ')
labgrid_line=$(printf '%s\n' "$section" | grep -m1 'python3 -m pytest --lg-env ')
[ -n "$server_line" ] && [ -n "$labgrid_line" ] ||
  { echo "FAILED: no server line or labgrid line in the section"; exit 1; }
work=$(mktemp -d /tmp/vpi_pty_board_readme.XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ln -s "$source/hdl" "$work/hdl"
ln -s "$source/examples" "$work/examples"
mkdir "$work/build"
for f in vpi_pty.vpi vpi_pty_board board_tb.vvp; do ln -s "$build/$f" "$work/build/$f"; done
cd "$work" || exit 1
busy=0
/usr/bin/python3 -c 'import socket; socket.create_server(("127.0.0.1", 5555))' 2>/dev/null || busy=1
line=$server_line
[ $busy = 1 ] && line=$(printf '%s\n' "$line" | sed 's/rfc2217:5555/rfc2217:0/') &&
  echo "port 5555 is in use here: the server runs on a free port"
echo "running: $line"
sh -c "exec $line" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 300); do [ -s build/board/address ] && break; sleep 0.1; done
[ -s build/board/address ] || { cat "$work/server.log"; echo "FAILED: the server published no address"; exit 1; }
# expect LINE OUTPUT: the power line prints OUTPUT and exits 0.
expect() {
  echo "running: $1"
  out=$(sh -c "$1" 2>&1)
  status=$?
  [ $status = 0 ] && [ "${out#"$2"}" != "$out" ] ||
    { echo "$out"; cat "$work/server.log"; echo "FAILED: $1 (status $status)"; exit 1; }
}
powers=$(printf '%s\n' "$section" | grep '^build/vpi_pty_board power ')
[ "$(printf '%s\n' "$powers" | wc -l)" = 4 ] || { echo "FAILED: not four power lines"; exit 1; }
printf '%s\n' "$powers" | while read -r power; do
  case $power in
    *" on "*|*" cycle "*) expect "$power" on ;;
    *" status "*) expect "$power" on ;;
    *" off "*) expect "$power" off ;;
  esac
done || exit 1
grep -q "power-on 2, reset 0" build/board/console.log 2>/dev/null ||
  grep -q "power on (boot 2)" build/board/board.log ||
  { cat build/board/board.log; echo "FAILED: the cycle did not power on again"; exit 1; }
echo "ok: the README's server and power lines"
[ $busy = 1 ] && { echo "skipped: the labgrid line (port 5555 in use here)"; exit 0; }
echo "running: $labgrid_line"
if ! PYTHONDONTWRITEBYTECODE=1 sh -c "$labgrid_line -p no:cacheprovider" >"$work/labgrid.log" 2>&1; then
  cat "$work/labgrid.log" "$work/server.log"
  echo "FAILED: the README's labgrid line"
  exit 1
fi
grep -q "6 passed" "$work/labgrid.log" || { cat "$work/labgrid.log"; echo "FAILED: not 6 passed"; exit 1; }
echo "ok: the README's labgrid line"
