// The UART example: the upcase design, its UART pins wired to a host pty
// through pty_uart. Type into picocom and every letter comes back upper
// case; Ctrl-D ends the simulation.
`timescale 1ns / 1ns
module uart_tb;
  parameter integer CLKS_PER_BIT = 16;
  parameter PATH_FILE = "";
  parameter LOG_FILE = "";  // transcript of what the design sent
  parameter integer WAIT_FOR_HOST = 0;  // seconds to hold the start for a host
  parameter TCP = "";  // "[telnet:][HOST:]PORT": a TCP port instead of a pty

  reg clk = 1'b0;
  initial forever #5 clk = ~clk;

  wire design_tx, design_rx, eot;

  upcase #(.CLKS_PER_BIT(CLKS_PER_BIT)) dut (
      .clk(clk), .rx(design_rx), .tx(design_tx), .eot(eot));

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .LOG_FILE(LOG_FILE),
             .WAIT_FOR_HOST(WAIT_FOR_HOST), .TCP(TCP)) bridge (
      .clk(clk), .serial_in(design_tx), .serial_out(design_rx));

  always @(posedge eot) begin
    $display("uart_tb: Ctrl-D received at time %0d ns, finishing", $time);
    $finish;
  end
endmodule
