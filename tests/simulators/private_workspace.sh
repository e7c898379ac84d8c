#!/bin/sh
# Runs a command with a private /workspace: in a mount namespace of its own,
# under a root built in ROOT_DIR from bind mounts of the machine's, where
# /workspace/tmp is an empty tmpfs (or, with --no-workspace-tmp, missing).
# So the default slave-path file can be written and read back without
# touching the machine. After the command it prints "default file: " and the
# file's contents, or "default file: none", and exits with the command's
# status. Needs root.
# usage: private_workspace.sh ROOT_DIR [--no-workspace-tmp] COMMAND...
set -eu
if [ "${PRIVATE_WORKSPACE_INSIDE:-}" != 1 ]; then
  PRIVATE_WORKSPACE_INSIDE=1 exec unshare -m "$0" "$@"
fi
root=$1; shift
make_tmp=1
if [ "$1" = --no-workspace-tmp ]; then make_tmp=0; shift; fi

mount --make-rprivate /
mount -t tmpfs tmpfs "$root"
for entry in /*; do
  name=${entry#/}
  [ "$name" = workspace ] && continue
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name" && mount --rbind "$entry" "$root/$name"
  else
    touch "$root/$name" && mount --bind "$entry" "$root/$name"
  fi
done
mkdir "$root/workspace"
[ $make_tmp = 1 ] && mkdir "$root/workspace/tmp"

exec chroot "$root" /bin/sh -c '
  cd "$0" || exit 126
  "$@"
  status=$?
  file=/workspace/tmp/zelkan_pty_slave
  if [ -e "$file" ]; then printf "default file: "; cat "$file"; else echo "default file: none"; fi
  exit $status' "$(pwd)" "$@"
