// The UART example as the top of a C++ testbench of your own (main.cpp):
// the upcase design and the bridge, with the clock coming from C++. Built
// without --timing; see "Your own C++ testbench" in docs/verilator.md.
`timescale 1ns / 1ns
module uart_top #(
    parameter integer CLKS_PER_BIT = 16,
    parameter PATH_FILE = "build/uart_top.pty"
) (
    input wire clk  // toggled by main.cpp
);
  wire design_tx, design_rx, eot;

  upcase #(.CLKS_PER_BIT(CLKS_PER_BIT)) dut (
      .clk(clk), .rx(design_rx), .tx(design_tx), .eot(eot));

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE)) bridge (
      .clk(clk), .serial_in(design_tx), .serial_out(design_rx));

  always @(posedge eot) begin
    $display("uart_top: Ctrl-D received at time %0d ns, finishing", $time);
    $finish;
  end
endmodule
