#!/bin/sh
# Installs the Debian packages that a make target needs and that are missing.
# Usage: install_deps.sh build|verilator|ghdl|test
#   build      the module, the DPI library and the examples
#   verilator  the same, and Verilator for the Verilator example
#   ghdl       the same, and GHDL for the VHDL example
#   test       everything the tests and benchmarks use
set -eu

missing=""
need() {  # need PACKAGE CHECK-COMMAND...
  pkg=$1; shift
  case " $missing " in *" $pkg "*) return ;; esac
  if ! "$@" >/dev/null 2>&1; then missing="$missing $pkg"; fi
}
have() { command -v "$1"; }
header() { test -e "$1"; }

need cmake have cmake
need g++ have g++
need make have make
need iverilog have iverilog
need iverilog header /usr/include/iverilog/vpi_user.h
target=${1:-build}
if [ "$target" = verilator ] || [ "$target" = test ]; then
  need verilator have verilator
fi
if [ "$target" = ghdl ]; then
  need ghdl have ghdl
fi
if [ "$target" = test ]; then
  need libgtest-dev header /usr/include/gtest/gtest.h
  need python3 have /usr/bin/python3
  need python3-serial /usr/bin/python3 -c "import serial"
  need python3-pytest /usr/bin/python3 -c "import pytest"
  need python3-pexpect /usr/bin/python3 -c "import pexpect"
  need telnet have telnet
  need netcat-openbsd have nc
  need socat have socat
  need picocom have picocom
  need tmux have tmux
  need valgrind have valgrind
  need strace have strace
  need util-linux have unshare
  need pkg-config have pkg-config
  need ghdl have ghdl
  need ghdl-llvm have ghdl-llvm
fi

[ -z "$missing" ] && exit 0
echo "Installing missing packages:$missing"
if [ "$(id -u)" != 0 ]; then
  SUDO=sudo
  command -v sudo >/dev/null || {
    echo "error: need root to install:$missing" >&2
    echo "run: apt-get update && apt-get install -y$missing" >&2
    exit 1
  }
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null
