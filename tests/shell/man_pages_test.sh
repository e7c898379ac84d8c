#!/bin/sh
# The man pages: they render without a warning, carry the version that the
# tools' --version and vpi_pty.pc carry, and every command in their
# EXAMPLES is one the README prints (and its tests run as printed).
# usage: man_pages_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
version=$(sed -n 's/^Version: //p' "$build/vpi_pty.pc")
[ -n "$version" ] || fail "no version in $build/vpi_pty.pc"
for tool in vpi_pty_board vpi_pty_script; do
  said=$("$build/$tool" --version)
  [ "$said" = "$tool $version" ] || fail "$tool --version says \"$said\", not \"$tool $version\""
  page=$build/man/$tool.1
  grep -q "^\.TH .* \"vpi_pty $version\"" "$page" || fail "$page does not carry version $version"
  LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt"
  [ -s "$work/warnings.txt" ] && fail "$page: $(cat "$work/warnings.txt")"
  # The EXAMPLES section's commands, continuation lines joined.
  sed -n '/^EXAMPLES/,/^SEE ALSO/p' "$work/page.txt" | sed 's/^ *//' |
    sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' |
    grep -E '^(make|build/|vvp|telnet|VPI_PTY_)' >"$work/examples.txt"
  [ -s "$work/examples.txt" ] || fail "$page has no examples"
  while read -r command; do
    cat "$root/README.md" "$root"/docs/*.md | grep -qF -- "$command" || fail "$tool(1)'s example is not in the documentation: $command"
  done <"$work/examples.txt"
  [ $failed = 0 ] && echo "ok: $tool(1), version $version, $(wc -l <"$work/examples.txt") examples"
done
exit $failed
