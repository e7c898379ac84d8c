#!/bin/sh
# The Verilog bridge declares the DPI library's calls it makes through $c
# in its `systemc_imp_header block: each must match pty_dpi.h, or a model
# would call the library with the wrong arguments and no warning. Compiled
# here after the header, a declaration that differs from it is an error.
# usage: bridge_prototypes_test.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo '#include "frontends/bridge_calls.h"'
  sed -n '/^`systemc_imp_header/,/^`verilog/p' "$root/hdl/pty_uart.v" | sed '1d;$d'
} >"$work/check.cpp"
count=$(grep -c 'extern "C"' "$work/check.cpp" || true)
[ "$count" -gt 0 ] || { echo "FAILED: no declarations found in hdl/pty_uart.v"; exit 1; }
if g++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I "$root/include/vpi_pty" -I "$root/src" "$work/check.cpp"; then
  echo "ok: the bridge's $count declarations match pty_dpi.h"
else
  echo "FAILED: a declaration in hdl/pty_uart.v differs from pty_dpi.h"
  exit 1
fi
