// COUNT designs (xor_echo.v) side by side, each with its own UART and its own bridge.
// Design k answers every byte XOR (k + 1) * 8'h11, so a host can tell its
// own design's answers from any other's. Bridge k writes its slave's path
// into uartK.pty, links uartK to the slave and keeps its transcript in
// uartK.log, all in the directory the simulation runs in. Ctrl-D (0x04)
// to any design ends the run; it is not answered.
//   +clocks=N  finish after N clocks at the latest
// Built with WAIT_AT_RUN_TIME (one Verilator model for both), each design
// also has a second bridge with WAIT_FOR_HOST 2 (uart[k].waiting_bridge),
// and +wait picks it: only the picked bridges' clocks run, so only they
// open a pty.
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module multi_uart_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module multi_uart_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer COUNT = 2;
  parameter integer CLKS_PER_BIT = 16;
  parameter PASS_TEXT = "";  // every bridge's
  parameter integer WAIT_FOR_HOST = 0;  // every bridge's


  wire [COUNT-1:0] eot;
`ifdef WAIT_AT_RUN_TIME
  reg waiting = 1'b0;
  initial waiting = $test$plusargs("wait");
  wire plain_clk = clk & ~waiting, waiting_clk = clk & waiting;
`endif
  genvar k;
  generate
    for (k = 0; k < COUNT; k = k + 1) begin : uart
      localparam [7:0] DIGIT = 8'd48 + k[7:0];
      wire design_tx, design_rx;
      xor_echo #(.CLKS_PER_BIT(CLKS_PER_BIT), .MASK(8'h11 * (k[7:0] + 8'd1))) dut (
          .clk(clk), .rx(design_rx), .tx(design_tx), .eot(eot[k]));
`ifdef WAIT_AT_RUN_TIME
      wire plain_rx, waiting_rx;
      assign design_rx = waiting ? waiting_rx : plain_rx;
      pty_uart #(
          .CLKS_PER_BIT(CLKS_PER_BIT),
          .PATH_FILE({"uart", DIGIT, ".pty"}),
          .LINK({"uart", DIGIT}),
          .LOG_FILE({"uart", DIGIT, ".log"}),
          .PASS_TEXT(PASS_TEXT),
          .WAIT_FOR_HOST(2)
      ) waiting_bridge (
          .clk(waiting_clk), .serial_in(design_tx), .serial_out(waiting_rx));
`else
      wire plain_clk = clk;
      wire plain_rx;
      assign design_rx = plain_rx;
`endif
      pty_uart #(
          .CLKS_PER_BIT(CLKS_PER_BIT),
          .PATH_FILE({"uart", DIGIT, ".pty"}),
          .LINK({"uart", DIGIT}),
          .LOG_FILE({"uart", DIGIT, ".log"}),
          .PASS_TEXT(PASS_TEXT),
          .WAIT_FOR_HOST(WAIT_FOR_HOST)
      ) bridge (
          .clk(plain_clk), .serial_in(design_tx), .serial_out(plain_rx));
    end
  endgenerate

  // Any design's Ctrl-D, or +clocks=N, ends the run.
  integer clocks, clock = 0;
  initial if (!$value$plusargs("clocks=%d", clocks)) clocks = 0;
  always @(posedge clk) begin
    clock <= clock + 1;
    if (eot != 0 || clock + 1 == clocks) $finish;
  end
endmodule
