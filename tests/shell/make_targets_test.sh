#!/bin/sh
# make install, make uninstall and make example-* as a user meets them.
# Installs as an unprivileged user (nobody) under a prefix that user owns,
# is refused with the real directory named where that user cannot write,
# uninstalls after make clean, and says so when nothing can be found.
# Needs root (to become nobody); otherwise only the last checks run.
# usage: make_targets_test.sh
set -u
cd "$(dirname "$0")/../.."
work=$(mktemp -d /tmp/vpi_pty_make.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# The slave-path file goes before the build starts.
make -n example-uart BUILD="$work/dry" >"$work/dry.log" 2>&1
rm_line=$(grep -n "rm -f $work/dry/uart_tb.pty" "$work/dry.log" | head -1 | cut -d: -f1)
build_line=$(grep -n "cmake --build" "$work/dry.log" | head -1 | cut -d: -f1)
check "make example-uart removes the slave-path file before building" \
  test -n "$rm_line" -a -n "$build_line" -a "${rm_line:-0}" -lt "${build_line:-0}"

# make demo prints each simulation it runs as a command that runs as
# printed from the project root: it finds its .vvp file and opens its pty.
demo_build=$(realpath --relative-to=. "$work/demo")
make demo BUILD="$demo_build" >"$work/demo.log" 2>&1
check "make demo" test $? -eq 0
grep '^== [a-z_]*: vvp ' "$work/demo.log" | sed 's/^== [a-z_]*: //' >"$work/demo_commands"
check "make demo prints the two commands it runs" test "$(wc -l <"$work/demo_commands")" -eq 2
n=0
while read -r command; do
  n=$((n + 1))
  # Each waits for a host: ended after its pty opened.
  timeout 5 sh -c "exec $command" </dev/null >"$work/demo_command$n.log" 2>&1
  check "as printed, from the project root: $command" grep -q "Opened PTY" "$work/demo_command$n.log"
done <"$work/demo_commands"

# The examples for a terminal, run as a user runs them, each answering a
# host and ending at its Ctrl-D: the VHDL one under whichever back end ghdl
# runs, and the TCP one on a free port, whose number it prints.
if command -v ghdl >/dev/null; then
  make example-uart-ghdl BUILD="$demo_build" >"$work/ghdl_example.log" 2>&1 &
  example=$!
  "$demo_build/pty_talk" --timeout 60 "$demo_build/uart_tb_ghdl.pty" "from make" \
    >"$work/ghdl_talk.log" 2>&1
  wait $example
  check "make example-uart-ghdl runs, answers and ends" test $? -eq 0
  check "... the answer upper-cased" grep -q 'got   "FROM MAKE' "$work/ghdl_talk.log"
else
  echo "skipped: make example-uart-ghdl, ghdl missing"
fi
if command -v nc >/dev/null; then
  rm -f "$demo_build/uart_tb.pty"
  make example-uart-tcp BUILD="$demo_build" TCP_PORT=0 >"$work/tcp_example.log" 2>&1 &
  example=$!
  for i in $(seq 300); do grep -q '^Connect:' "$work/tcp_example.log" && break; sleep 0.1; done
  address=$(cat "$demo_build/uart_tb.pty" 2>/dev/null)
  check "make example-uart-tcp TCP_PORT=0 prints the port it took" \
    grep -q "^Connect:  telnet ${address%:*} ${address##*:} " "$work/tcp_example.log"
  printf 'hi\004' | nc -q 5 "${address%:*}" "${address##*:}" >"$work/tcp_talk.log" 2>&1
  wait $example
  check "... answers and ends" test $? -eq 0
  check "... the answer upper-cased" grep -q 'HI' "$work/tcp_talk.log"
else
  echo "skipped: make example-uart-tcp, nc missing"
fi

# Nothing installed here: uninstall says so and fails.
make uninstall BUILD="$work/none" PREFIX="$work/empty" >"$work/none.log" 2>&1
status=$?
check "make uninstall with nothing to go by fails" test $status -ne 0
check "... and names where it looked" grep -q "$work/empty/share/vpi_pty/install_manifest.txt" "$work/none.log"

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: the install checks need root and setpriv"
  [ $failures = 0 ]
  exit
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$@"; }
mkdir "$work/prefix" "$work/build" "$work/build2"
chown 65534:65534 "$work/prefix" "$work/build" "$work/build2"
# nobody works on a copy of what `make install` needs: the clone itself may
# sit in a folder only its owner can enter, as users keep their clones.
mkdir "$work/src"
cp -R CMakeLists.txt Makefile cmake docs include src hdl examples scripts "$work/src"
chmod -R a+rX "$work/src"
cd "$work/src" || exit 1

as_nobody make install BUILD="$work/build" PREFIX="$work/prefix" >"$work/install.log" 2>&1
check "make install under a prefix of nobody's own" test $? -eq 0
for f in lib/ivl/vpi_pty.vpi lib/libpty_dpi.a share/vpi_pty/pty_uart.v share/vpi_pty/pty_dpi.vh \
  include/vpi_pty/pty_dpi.h lib/cmake/vpi_pty/vpi_ptyConfig.cmake lib/pkgconfig/vpi_pty.pc \
  lib/libpty_ghdl.so share/vpi_pty/pty_pkg.vhd share/vpi_pty/pty_uart.vhd \
  share/vpi_pty/pty_finish_08.vhd share/vpi_pty/pty_finish_93.vhd bin/vpi_pty_board bin/vpi_pty_script \
  share/man/man1/vpi_pty_board.1 share/man/man1/vpi_pty_script.1; do
  check "installed $f" test -f "$work/prefix/$f"
done

# A plain make install after one with PREFIX goes to the default places
# again: refused, naming them.
icarus_dir=$(iverilog-vpi --install-dir)
as_nobody make install BUILD="$work/build" >"$work/refused.log" 2>&1
check "a plain make install after PREFIX=... does not install there again" test $? -ne 0
check "... naming the directory" grep -q "into $icarus_dir, which you cannot write" "$work/refused.log"

# Installed under a second prefix too, uninstall goes by the prefix asked for.
mkdir "$work/second"
chown 65534:65534 "$work/second"
as_nobody make install BUILD="$work/build2" PREFIX="$work/second" >"$work/install2.log" 2>&1
check "make install under a second prefix" test $? -eq 0
as_nobody make uninstall BUILD="$work/build2" PREFIX="$work/prefix" >"$work/uninstall1.log" 2>&1
check "make uninstall PREFIX=first from the second prefix's build" test $? -eq 0
left=$(find "$work/prefix" -type f | wc -l)
check "... removes the first prefix's files" test "$left" -eq 0
check "... and its folders of its own" test ! -e "$work/prefix/share/vpi_pty" \
  -a ! -e "$work/prefix/include/vpi_pty" -a ! -e "$work/prefix/lib/cmake/vpi_pty"
check "... and leaves the second's" test -f "$work/second/share/vpi_pty/pty_uart.v"
as_nobody make install BUILD="$work/build" PREFIX="$work/prefix" >"$work/install3.log" 2>&1
check "make install under the first prefix again" test $? -eq 0

# A copy of an installed tree is uninstalled from the copy, and the
# original stays whole.
cp -a "$work/prefix" "$work/copy" && chown -R 65534:65534 "$work/copy"
as_nobody make uninstall BUILD="$work/build" PREFIX="$work/copy" >"$work/uninstall_copy.log" 2>&1
check "make uninstall PREFIX=copy of an installed tree" test $? -eq 0
left=$(find "$work/copy" -type f | wc -l)
check "... empties the copy" test "$left" -eq 0
installed=$(find "$work/prefix" -type f | wc -l)
check "... and leaves the original's $installed files" test "$installed" -ge 11 \
  -a -f "$work/prefix/lib/ivl/vpi_pty.vpi" -a -f "$work/prefix/share/vpi_pty/install_manifest.txt"

# After make clean, uninstall still finds what install copied.
as_nobody make clean BUILD="$work/build" >/dev/null 2>&1
as_nobody make uninstall BUILD="$work/build" PREFIX="$work/prefix" >"$work/uninstall.log" 2>&1
check "make uninstall after make clean" test $? -eq 0
left=$(find "$work/prefix" -type f | wc -l)
check "... leaves no file behind" test "$left" -eq 0

if [ $failures != 0 ]; then
  for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
fi
[ $failures = 0 ]
