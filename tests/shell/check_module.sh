#!/bin/sh
# Checks the built module's dynamic interface: exactly the two entry points
# exported, and libc.so.6 as its only needed library.
set -eu
module=$1
status=0

exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "register_pty_vpi vlog_startup_routines " ]; then
  echo "FAIL: exported symbols: $exports"
  status=1
fi

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
  echo "FAIL: needed libraries: $needed"
  status=1
fi

[ $status = 0 ] && echo "ok: exports $exports; needs $needed"
exit $status
