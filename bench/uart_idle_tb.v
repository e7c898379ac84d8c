// A small design (the UART example's) running idle for +clocks=N clocks,
// its UART pins on the pty bridge (WITH_BRIDGE = 1) or RX tied high.
`timescale 1ns / 1ns
module uart_idle_tb;
  parameter WITH_BRIDGE = 1;
  parameter integer CLKS_PER_BIT = 16;

  reg clk = 1'b0;
  always #5 clk = ~clk;

  wire design_tx, design_rx;
  integer clocks;

  upcase #(.CLKS_PER_BIT(CLKS_PER_BIT)) dut (
      .clk(clk), .rx(design_rx), .tx(design_tx), .eot());

  generate
    if (WITH_BRIDGE) begin : bridged
      pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE("uart_idle.pty")) bridge (
          .clk(clk), .serial_in(design_tx), .serial_out(design_rx));
    end else begin : tied
      assign design_rx = 1'b1;
    end
  endgenerate

  initial begin
    if (!$value$plusargs("clocks=%d", clocks)) clocks = 1000000;
    repeat (clocks) @(posedge clk);
    $finish;
  end
endmodule
