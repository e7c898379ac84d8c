// The line loop of tests/tb/format_loop.v as a testbench: the bridge in
// the frame format DATA_BITS, PARITY, STOP_BITS, looped through the model.
// Built with FORMAT_AT_RUN_TIME (one Verilator model for the formats the
// tests try), it holds a loop in 7E1 and one in 8O2 instead, and
// +format=7e1 or +format=8o2 picks the one whose clock runs: only its
// bridge opens a pty.
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module format_loop_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module format_loop_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer CLKS_PER_BIT = 8;
  parameter PATH_FILE = "slave.pty";
`ifdef FORMAT_AT_RUN_TIME
  reg run_7e1 = 1'b0, run_8o2 = 1'b0;
  initial begin
    run_7e1 = $test$plusargs("format=7e1");
    run_8o2 = $test$plusargs("format=8o2");
  end
  wire clk_7e1 = clk & run_7e1, clk_8o2 = clk & run_8o2;
  format_loop #(.CLKS_PER_BIT(CLKS_PER_BIT), .DATA_BITS(7), .PARITY("even"), .STOP_BITS(1),
                .PATH_FILE(PATH_FILE)) loop_7e1 (.clk(clk_7e1));
  format_loop #(.CLKS_PER_BIT(CLKS_PER_BIT), .DATA_BITS(8), .PARITY("odd"), .STOP_BITS(2),
                .PATH_FILE(PATH_FILE)) loop_8o2 (.clk(clk_8o2));
`else
  parameter integer DATA_BITS = 8;
  parameter PARITY = "none";
  parameter integer STOP_BITS = 1;
  format_loop #(.CLKS_PER_BIT(CLKS_PER_BIT), .DATA_BITS(DATA_BITS), .PARITY(PARITY),
                .STOP_BITS(STOP_BITS), .PATH_FILE(PATH_FILE)) loop (.clk(clk));
`endif
endmodule
