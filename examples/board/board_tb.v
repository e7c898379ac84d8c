// The simulated board: the console design, its UART wired to the host
// through pty_uart, and its reset wired to the host's DTR as on an
// Arduino: the adapter's DTR# through a capacitor, so that asserting DTR
// (opening the port) gives a reset pulse, and a DTR already asserted at
// power-on gives none beyond the power-on reset. vpi_pty_board starts it:
//   +boot=N   the power-on count for the banner (vpi_pty_board sets
//             VPI_PTY_BOOT; make example-board passes it on)
`timescale 1ns / 1ps
module board_tb;
  parameter integer CLKS_PER_BIT = 16;
  parameter PATH_FILE = "";
  parameter LOG_FILE = "";  // a transcript of the console; "" none

  reg clk = 1'b0;
  initial forever #5 clk = ~clk;

  reg [15:0] power_on = 16'd1;
  reg [15:0] boot;
  initial if ($value$plusargs("boot=%d", boot)) power_on = boot;

  wire design_tx, design_rx, host_dtr_n, halted;

  // The power-on reset, 16 clocks, and a reset pulse at each assertion of
  // DTR after it: DTR# falling.
  reg [4:0] power_on_reset = 5'd16;
  reg dtr_n_before = 1'b1;
  always @(posedge clk) begin
    dtr_n_before <= host_dtr_n;
    if (power_on_reset != 0) power_on_reset <= power_on_reset - 1;
  end
  wire reset = power_on_reset != 0 || (dtr_n_before && !host_dtr_n);

  board #(.CLKS_PER_BIT(CLKS_PER_BIT)) dut (
      .clk(clk), .reset(reset), .power_on(power_on), .rx(design_rx), .tx(design_tx),
      .halted(halted));

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .LOG_FILE(LOG_FILE)) bridge (
      .clk(clk), .serial_in(design_tx), .serial_out(design_rx), .host_dtr_n(host_dtr_n));

  always @(posedge clk) if (halted) $finish;
endmodule
