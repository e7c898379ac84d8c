#!/bin/sh
# Installs the Debian packages that a make target needs and that are missing.
# Usage: install_deps.sh build|verilator|ghdl|tcp|test
#   build      the module, the DPI library, the tools and the examples
#   verilator  the same, and Verilator for the Verilator example
#   ghdl       the same, and GHDL (mcode and LLVM) for the VHDL example
#   tcp        the same, and the telnet and nc clients for the TCP example
#   test       everything the tests and benchmarks use (the Python tools
#              from PyPI come after, through python_env.sh)
#
# Packages are looked up by their exact names: a command can hide which
# package brought it. Debian's ghdl, for one, is satisfied by ghdl-llvm
# alone when both come in one transaction, and its ghdl command then runs
# LLVM; ghdl-mcode is named so that it is there too.
set -eu

missing=""
# need PACKAGE [CHECK-COMMAND...]: PACKAGE is missing unless dpkg has it
# installed. Without dpkg (not Debian) the command check decides, if any.
need() {
  pkg=$1; shift
  case " $missing " in *" $pkg "*) return ;; esac
  if command -v dpkg-query >/dev/null 2>&1; then
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case $status in *" installed") return ;; esac
    missing="$missing $pkg"
  elif [ $# -gt 0 ] && ! "$@" >/dev/null 2>&1; then
    missing="$missing $pkg"
  fi
}
have() { command -v "$1"; }
header() { test -e "$1"; }

need cmake have cmake
need g++ have g++
need make have make
need iverilog header /usr/include/iverilog/vpi_user.h
# vpi_pty_board's file of boards.
need libyaml-cpp-dev header /usr/include/yaml-cpp/yaml.h
target=${1:-build}
case $target in verilator | test) need verilator have verilator ;; esac
case $target in ghdl | test)
  need ghdl have ghdl
  need ghdl-mcode have ghdl-mcode
  need ghdl-llvm have ghdl-llvm ;;
esac
case $target in tcp | test)
  need telnet have telnet
  need netcat-openbsd have nc ;;
esac
if [ "$target" = test ]; then
  need libgtest-dev header /usr/include/gtest/gtest.h
  need python3 have /usr/bin/python3
  need python3-serial /usr/bin/python3 -c "import serial"
  need python3-pytest /usr/bin/python3 -c "import pytest"
  need python3-pexpect /usr/bin/python3 -c "import pexpect"
  need python3-labgrid /usr/bin/python3 -c "import labgrid"
  # For build/venv (scripts/python_env.sh): venv, and the libpython that
  # cocotb loads into the simulator.
  need python3-venv /usr/bin/python3 -c "import ensurepip"
  python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  need "libpython$python_version" \
    test -e "/usr/lib/x86_64-linux-gnu/libpython$python_version.so.1.0"
  # PDUDaemon's systemd-python, which pip builds from its source.
  need python3-dev test -e "/usr/include/python$python_version/Python.h"
  need libsystemd-dev header /usr/include/systemd/sd-journal.h
  need socat have socat
  need picocom have picocom
  need tmux have tmux
  need valgrind have valgrind
  need strace have strace
  need util-linux have unshare
  need iproute2 have ip
  need pkg-config have pkg-config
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
