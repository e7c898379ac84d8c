#!/bin/sh
# docs/environment.md names every VPI_PTY_ variable and +vpi_pty_ plusarg
# that the sources read or set, so the page cannot fall behind them.
# usage: environment_page_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
page=$root/docs/environment.md
failed=0
sources=$(ls "$root"/src/*/*.cpp "$root"/src/*/*.h 2>/dev/null | wc -l)
[ "$sources" -gt 0 ] || { echo "FAILED: no sources found under src/"; exit 1; }
for name in $(grep -ohE 'VPI_PTY_[A-Z_]+[A-Z]|\+vpi_pty_[a-z_]+=' "$root"/src/*/*.cpp "$root"/src/*/*.h \
                "$root"/hdl/*.v "$root"/hdl/*.vhd | sort -u); do
  case $name in VPI_PTY_VERSION) continue ;; esac  # the build's own, not a setting
  grep -qF -- "\`$name" "$page" || { echo "FAILED: $name is not on docs/environment.md"; failed=1; }
done
[ $failed = 0 ] && echo "ok: docs/environment.md names every variable and plusarg"
exit $failed
