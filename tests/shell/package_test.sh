#!/bin/sh
# An installed vpi_pty as other builds use it: `make install PREFIX=...`
# fills a prefix, then
# - a CMake project (tests/shell/package/cmake) finds it with find_package and
#   Verilator's verilate(), builds the UART example from its own C++ main,
#   and round-trips bytes through the bridge;
# - a plain Makefile (tests/shell/package/make) does the same through pkg-config;
# - a C++ testbench (tests/shell/package/direct.cpp) calls the channel through
#   pty_dpi.h alone.
# usage: package_test.sh BUILD_DIR
set -u
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/vpi_pty_package.XXXXXX)
trap 'rm -rf "$work"' EXIT
example=$source/examples/uart
fail() { echo "FAILED: $1"; [ -f "$2" ] && cat "$2"; exit 1; }

cd "$source" || exit 1
make install BUILD="$work/build" PREFIX="$work/prefix" >"$work/install.log" 2>&1 ||
  fail "make install PREFIX=$work/prefix" "$work/install.log"
for page in vpi_pty_board vpi_pty_script; do
  [ -f "$work/prefix/share/man/man1/$page.1" ] || fail "make install left out $page(1)" /dev/null
done
echo "ok: make install puts the man pages in share/man/man1"

# talk TESTBENCH_DIR: runs ./uart_top there and round-trips a line.
talk() {
  (cd "$1" && rm -f uart_top.pty && exec ./uart_top) >"$1/run.log" 2>&1 &
  sim=$!
  if ! "$build/pty_talk" --timeout 30 "$1/uart_top.pty" "via $2" >"$1/talk.log" 2>&1; then
    kill $sim 2>/dev/null
    fail "no answer from the $2 build" "$1/talk.log"
  fi
  wait $sim || fail "the $2 build's exit status" "$1/run.log"
  grep -q "got   \"VIA $(echo "$2" | tr a-z A-Z)" "$1/talk.log" || fail "wrong answer via $2" "$1/talk.log"
  echo "ok: the $2 build round-trips bytes through the bridge"
}

env -u MAKEFLAGS cmake -S tests/shell/package/cmake -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DEXAMPLE_DIR="$example" >"$work/cmake.log" 2>&1 &&
  env -u MAKEFLAGS cmake --build "$work/cmake" -j 2 >>"$work/cmake.log" 2>&1 ||
  fail "the CMake project with find_package(vpi_pty)" "$work/cmake.log"
talk "$work/cmake" cmake

mkdir "$work/make"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" env -u MAKEFLAGS \
  make -C tests/shell/package/make EXAMPLE_DIR="$example" OUT="$work/make" >"$work/make.log" 2>&1 ||
  fail "the Makefile project with pkg-config" "$work/make.log"
talk "$work/make" pkg-config

mkdir "$work/direct"
flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs vpi_pty)
# shellcheck disable=SC2086
g++ -o "$work/direct/direct" tests/shell/package/direct.cpp $flags >"$work/direct.log" 2>&1 ||
  fail "a C++ testbench with pty_dpi.h" "$work/direct.log"
(cd "$work/direct" && ./direct) >"$work/direct/run.log" 2>&1 || fail "direct" "$work/direct/run.log"
cat "$work/direct/run.log"
echo "ok: a C++ testbench calls the channel through pty_dpi.h"
