#!/bin/sh
# SIGINT to vvp run without -n (as cocotb runs it) stops the run at vvp's
# prompt: "cont" there lets the run end as it would have (status 0),
# "finish" ends it for good (130, as killed by SIGINT), as -n does.
# usage: interrupt_prompt_test.sh BUILD
set -eu
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
iverilog -o interrupt_tb.vvp "$root/tests/tb/interrupt_tb.v"
failed=0
# run ANSWER VVP-FLAGS WANTED: the answer typed at the prompt, once the
# module has opened its pty and the wait has begun.
run() {
  answer=$1 flags=$2 wanted=$3
  rm -f interrupt.pty fifo && mkfifo fifo
  # shellcheck disable=SC2086
  vvp $flags -M "$build" -m vpi_pty interrupt_tb.vvp <fifo >console.txt 2>&1 &
  sim=$!
  exec 3>fifo
  for _ in $(seq 200); do grep -q "waiting up to 3 s" console.txt && break; sleep 0.05; done
  kill -INT $sim
  printf '%s\n' "$answer" >&3
  exec 3>&-
  status=0
  wait $sim || status=$?
  if [ "$status" = "$wanted" ]; then
    echo "ok: ${flags:-without -n}, $answer: status $status"
  else
    echo "FAILED: ${flags:-without -n}, $answer: status $status, wanted $wanted"
    cat console.txt
    failed=1
  fi
}
run cont "" 0
run finish "" 130
run cont "-n" 130
exit $failed
