#!/bin/sh
# Lints every Verilog top of the project with `verilator --lint-only -Wall`,
# with --timing, and the bridge and the testbenches that C++ mains drive
# (CLOCK_FROM_MAIN) also as a build without --timing sees them.
# usage: lint_verilog.sh VERILATOR
set -u
verilator=$1
cd "$(dirname "$0")/../.."
uart="examples/uart/upcase.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v"
status=0
lint() {
  if "$verilator" --lint-only -Wall ${mode:---timing} -Ihdl "$@" >/tmp/lint.$$ 2>&1; then
    echo "ok: $*"
  else
    cat /tmp/lint.$$
    status=1
  fi
}
lint hdl/pty_uart.v
lint examples/echo/echo_tb.v
lint examples/uart/uart_tb.v $uart
lint tests/tb/uart_loop_tb.v tests/tb/break_echo.v examples/uart/uart_tx.v hdl/pty_uart.v
lint tests/tb/multi_uart_tb.v tests/tb/xor_echo.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v
lint -DWAIT_AT_RUN_TIME tests/tb/multi_uart_tb.v tests/tb/xor_echo.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v
lint tests/tb/line_driver_tb.v hdl/pty_uart.v
lint tests/tb/stamp_tb.v hdl/pty_uart.v
lint tests/tb/bad_settings_tb.v hdl/pty_uart.v
lint tests/tb/banner_tb.v $uart
lint tests/tb/format_loop_tb.v tests/tb/format_loop.v hdl/pty_uart.v
lint -DFORMAT_AT_RUN_TIME tests/tb/format_loop_tb.v tests/tb/format_loop.v hdl/pty_uart.v
lint tests/tb/flow_tb.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v
lint bench/flags_tb.v examples/uart/uart_rx.v hdl/pty_uart.v
lint tests/tb/script_param_tb.v hdl/pty_uart.v
lint tests/tb/esp_reset_tb.v hdl/pty_uart.v
lint examples/board/board_tb.v examples/board/board.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v
mode=-DCLOCK_FROM_MAIN
lint hdl/pty_uart.v
lint tests/tb/uart_loop_tb.v tests/tb/break_echo.v examples/uart/uart_tx.v hdl/pty_uart.v
lint tests/tb/multi_uart_tb.v tests/tb/xor_echo.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v
lint tests/tb/line_driver_tb.v hdl/pty_uart.v
lint tests/tb/stamp_tb.v hdl/pty_uart.v
lint tests/tb/banner_tb.v $uart
lint tests/tb/format_loop_tb.v tests/tb/format_loop.v hdl/pty_uart.v
lint -DFORMAT_AT_RUN_TIME tests/tb/format_loop_tb.v tests/tb/format_loop.v hdl/pty_uart.v
lint tests/tb/flow_tb.v examples/uart/uart_rx.v examples/uart/uart_tx.v hdl/pty_uart.v
lint bench/flags_tb.v examples/uart/uart_rx.v hdl/pty_uart.v
rm -f /tmp/lint.$$
exit $status
