// The bridge in front of a design whose own UART answers every byte
// unchanged, possibly at a bit timing of its own.
//   RUN_CLOCKS  finish after this many clocks; 0 runs until killed
`timescale 1ns / 1ns
module uart_loop_tb;
  parameter integer CLKS_PER_BIT = 16;
  parameter integer DESIGN_CLKS_PER_BIT = CLKS_PER_BIT;
  parameter integer RUN_CLOCKS = 0;
  parameter PATH_FILE = "";

  reg clk = 1'b0;
  always #5 clk = ~clk;

  wire design_tx, design_rx;

  upcase #(.CLKS_PER_BIT(DESIGN_CLKS_PER_BIT), .UPCASE(0)) dut (
      .clk(clk), .rx(design_rx), .tx(design_tx), .eot());

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE)) bridge (
      .clk(clk), .serial_in(design_tx), .serial_out(design_rx));

  initial
    if (RUN_CLOCKS > 0) begin
      repeat (RUN_CLOCKS) @(posedge clk);
      $finish;
    end
endmodule
