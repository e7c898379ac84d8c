#!/bin/bash
# A TCP client that vanishes without closing (its link taken down) is let
# go by keepalive (here shortened to 4 s), and the next client is accepted. The
# simulation and the client each run in a network namespace of their own,
# joined by a veth pair that only this test uses; where namespaces cannot
# be made here (no root, no iproute2), the test says so and is skipped.
# Usage: keepalive_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
SKIP=77
command -v ip >/dev/null || { echo "skipped: no ip command (iproute2)"; exit $SKIP; }
tag=vpty$$
server=${tag}s client=${tag}c
work=$(mktemp -d)
cleanup() {
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null
  [ -n "${holder_pid:-}" ] && kill "$holder_pid" 2>/dev/null
  wait 2>/dev/null
  ip netns del "$server" 2>/dev/null
  ip netns del "$client" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if ! ip netns add "$server" 2>"$work/why" || ! ip netns add "$client" 2>>"$work/why" ||
  ! ip link add v0 netns "$server" type veth peer name v1 netns "$client" 2>>"$work/why"; then
  echo "skipped: cannot make network namespaces here: $(head -1 "$work/why")"
  exit $SKIP
fi
# Addresses inside these two namespaces only.
ip -n "$server" addr add 10.77.0.1/24 dev v0 && ip -n "$server" link set v0 up &&
  ip -n "$server" link set lo up &&
  ip -n "$client" addr add 10.77.0.2/24 dev v1 && ip -n "$client" link set v1 up || exit 1

fail() { echo "FAIL: $*"; echo "--- console"; cat "$work/console"; exit 1; }
# Waits up to $2 seconds (a bound for a hang only) for a console line
# holding $1.
wait_console() {
  for _ in $(seq $(($2 * 10))); do
    grep -q -- "$1" "$work/console" && return 0
    kill -0 "$sim_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Shortened (the defaults are 20, 5 and 40 s).
ip netns exec "$server" env VPI_PTY_TCP=10.77.0.1:5555 VPI_PTY_TCP_KEEPALIVE=2,1,4 \
  vvp -n -M "$build" -m vpi_pty "$build/echo_tb.vvp" +path="$work/echo.addr" \
  >"$work/console" 2>&1 &
sim_pid=$!
wait_console "Listening: 10.77.0.1:5555" 30 || fail "the simulation did not listen"

# The first client connects, is answered, and then its link goes down
# while it still holds the connection open.
ip netns exec "$client" /usr/bin/python3 -c '
import socket, sys, time
s = socket.create_connection(("10.77.0.1", 5555), timeout=20)
s.sendall(b"a")
if s.recv(1) != b"a":
    sys.exit("no echo")
print("answered", flush=True)
time.sleep(600)
' >"$work/first" 2>&1 &
holder_pid=$!
for _ in $(seq 200); do grep -q answered "$work/first" && break; sleep 0.1; done
grep -q answered "$work/first" || fail "the first client was not answered: $(cat "$work/first")"
ip -n "$client" link set v1 down

# Let go within 4 s of silence; 120 s bounds a hang on a busy machine.
wait_console "the client from 10.77.0.2:.* stopped answering" 120 ||
  fail "the vanished client was not let go"

# The next client is accepted, not refused.
ip -n "$client" link set v1 up
answer=$(ip netns exec "$client" /usr/bin/python3 -c '
import socket
s = socket.create_connection(("10.77.0.1", 5555), timeout=20)
s.sendall(b"b")
print(s.recv(64).decode(errors="replace"))
s.sendall(b"\x04")
')
[ "$answer" = b ] || fail "the next client got \"$answer\""
wait "$sim_pid"
status=$?
sim_pid=
[ "$status" = 0 ] || fail "the simulation ended with status $status"
grep -q refused "$work/console" && fail "a client was refused"
echo "ok: the vanished client was let go and the next one accepted"
