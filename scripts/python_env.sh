#!/bin/sh
# Makes BUILD/venv, a virtual environment from Debian's /usr/bin/python3
# (whose libpython cocotb loads), and installs requirements.txt into it
# from PyPI. A second run, with requirements.txt unchanged, installs
# nothing.
# Usage: python_env.sh BUILD
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
venv=$build/venv
requirements=$root/requirements.txt
if [ -x "$venv/bin/python" ] && cmp -s "$requirements" "$venv/requirements.installed"; then
  exit 0
fi
if [ ! -x "$venv/bin/python" ]; then
  echo "Making the Python environment $venv from /usr/bin/python3"
  /usr/bin/python3 -m venv "$venv"
fi
echo "Installing the Python tools of requirements.txt into $venv"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$requirements" </dev/null
cp "$requirements" "$venv/requirements.installed"
