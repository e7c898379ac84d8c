// A bridge with settings from parameters, CLKS_PER_BIT given as CLKS /
// DIVISOR as CLK_HZ / BAUD is in a user's testbench: a DIVISOR of 0 makes
// it x (under Icarus).
`ifdef CLOCK_FROM_MAIN
module bad_settings_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module bad_settings_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer CLKS = 16;
  parameter integer DIVISOR = 1;
  parameter integer DATA_BITS = 8;
  parameter PARITY = "none";
  parameter integer STOP_BITS = 1;
  parameter PASS_TEXT = "";
  parameter FAIL_TEXT = "";
  parameter integer LOG_TIME = 0;
  parameter integer LOG_INPUT = 0;
  reg idle_line = 1'b1;
  /* verilator lint_off UNUSEDSIGNAL */
  wire to_design, to_good;  // nothing listens: the run must stop before any byte
  /* verilator lint_on UNUSEDSIGNAL */
  // A good bridge first, which must not open its pty either.
  pty_uart #(.PATH_FILE("good.pty"), .LINK("good")) good (
      .clk(clk), .serial_in(idle_line), .serial_out(to_good));
  pty_uart #(.CLKS_PER_BIT(CLKS / DIVISOR), .DATA_BITS(DATA_BITS), .PARITY(PARITY),
             .STOP_BITS(STOP_BITS), .PATH_FILE("slave.pty"), .PASS_TEXT(PASS_TEXT), .FAIL_TEXT(FAIL_TEXT),
             .LOG_TIME(LOG_TIME), .LOG_INPUT(LOG_INPUT)) bridge (
      .clk(clk), .serial_in(idle_line), .serial_out(to_design));
endmodule
