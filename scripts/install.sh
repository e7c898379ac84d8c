#!/bin/sh
# make install / make uninstall.
# usage: install.sh install BUILD_DIR
#        install.sh uninstall BUILD_DIR PREFIX
# install copies what `cmake --install` copies after checking that every
# destination can be written, and keeps the list of files it copied under
# the prefix (share/vpi_pty/install_manifest.txt) as well as in the build
# directory, so that uninstall works after `make clean` too. The list names
# each file under the prefix relative to it, so that a copy of the
# installed tree (cp -a A B) is uninstalled from B and never from A; a file
# outside the prefix (the module in Icarus's own folder) stands by its
# absolute path, after a first line "# prefix: DIR" that says for which
# prefix the list was made.
set -eu
action=$1 build=$2

cached() {  # the value of a CMake cache entry
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# The nearest directory of a path that exists.
existing() {
  dir=$1
  while [ ! -d "$dir" ]; do dir=$(dirname "$dir"); done
  echo "$dir"
}

case $action in
install)
  prefix=$(cached CMAKE_INSTALL_PREFIX)
  module_dir=$(cached IVERILOG_MODULE_DIR)
  lib_dir=$prefix/$(cached CMAKE_INSTALL_LIBDIR)
  data_dir=$(cached CMAKE_INSTALL_DATADIR)
  [ -n "$data_dir" ] || data_dir=$(cached CMAKE_INSTALL_DATAROOTDIR)
  share_dir=$prefix/${data_dir:-share}/vpi_pty
  include_dir=$prefix/$(cached CMAKE_INSTALL_INCLUDEDIR)/vpi_pty
  bin_dir=$prefix/$(cached CMAKE_INSTALL_BINDIR)
  man_dir=$(cached CMAKE_INSTALL_MANDIR)
  [ -n "$man_dir" ] || man_dir=$(cached CMAKE_INSTALL_DATAROOTDIR)/man
  man_dir=$prefix/$man_dir/man1
  for dir in "$module_dir" "$lib_dir" "$share_dir" "$include_dir" "$bin_dir" "$man_dir"; do
    if ! [ -w "$(existing "$dir")" ]; then
      echo "make install copies files into $dir, which you cannot write." >&2
      echo "Run it as root (sudo make install), or install under a prefix of your own:" >&2
      echo "  make install PREFIX=\$HOME/.local    (then load the module with vvp -M \$HOME/.local/lib/ivl)" >&2
      echo "or skip it and pass -M $(cd "$build" && pwd) to vvp." >&2
      exit 1
    fi
  done
  cmake --install "$build"
  manifest=$share_dir/install_manifest.txt
  {
    echo "# prefix: $prefix"
    { cat "$build/install_manifest.txt"; echo; echo "$manifest"; } | sed '/^$/d' |
      while read -r file; do
        case $file in
        "$prefix"/*) echo "${file#"$prefix"/}" ;;
        *) echo "$file" ;;
        esac
      done
  } >"$manifest.new"
  mv "$manifest.new" "$manifest"
  cp "$manifest" "$build/install_manifest.txt"
  echo "Installed; the list of files is in $manifest (make uninstall removes them)."
  if [ "$module_dir" = "$(iverilog-vpi --install-dir 2>/dev/null || true)" ]; then
    echo "Load the module with: vvp -m vpi_pty ..."
  else
    echo "Load the module with: vvp -M $module_dir -m vpi_pty ..."
  fi
  ;;
uninstall)
  # By the prefix asked for: its own list, or the build directory's when
  # that one was made for this prefix (it names the prefix's list last).
  prefix=${3%/}
  share_dir=$prefix/share/vpi_pty
  manifest=$share_dir/install_manifest.txt
  if [ ! -f "$manifest" ] && [ -f "$build/install_manifest.txt" ] &&
     [ "$(head -n 1 "$build/install_manifest.txt")" = "# prefix: $prefix" ]; then
    manifest=$build/install_manifest.txt
  fi
  if [ ! -f "$manifest" ]; then
    echo "make uninstall cannot tell what was installed under $prefix:" >&2
    echo "$prefix/share/vpi_pty/install_manifest.txt does not exist." >&2
    echo "If you installed under another prefix, pass it: make uninstall PREFIX=..." >&2
    exit 1
  fi
  made_for=$(sed -n '1s/^# prefix: //p' "$manifest")
  status=0
  while read -r file || [ -n "$file" ]; do
    case $file in
    '' | '#'*) continue ;;
    "$prefix"/*) ;;
    /*)
      # Outside the prefix: only by the list made for this very prefix.
      if [ "$made_for" != "$prefix" ]; then
        echo "Left $file: the list was made for ${made_for:-another prefix}, not $prefix"
        continue
      fi
      ;;
    *) file=$prefix/$file ;;
    esac
    if [ -e "$file" ] || [ -L "$file" ]; then
      if rm -f "$file"; then echo "Removed $file"; else status=1; fi
    fi
  done <"$manifest"
  # The folders of this project's own, once empty.
  for dir in "$share_dir" "$prefix"/include/vpi_pty "$prefix"/lib*/cmake/vpi_pty; do
    rmdir "$dir" 2>/dev/null || true
  done
  if [ -f "$build/install_manifest.txt" ] &&
     [ "$(head -n 1 "$build/install_manifest.txt")" = "# prefix: $prefix" ]; then
    rm -f "$build/install_manifest.txt"
  fi
  exit $status
  ;;
*)
  echo "usage: $0 install|uninstall BUILD_DIR [PREFIX]" >&2
  exit 2
  ;;
esac
