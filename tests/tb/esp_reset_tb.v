// An ESP-style board's reset wiring, as the README gives it: the host's
// DTR# and RTS# crossed onto EN (the chip's reset) and GPIO0 (its boot
// strap). Each time EN rises, the chip's boot mode (GPIO0 low: download)
// is said on the console.
`timescale 1ns / 1ps
module esp_reset_tb;
  parameter integer CLKS_PER_BIT = 16;
  parameter TCP = "";
  parameter PATH_FILE = "";

  reg clk = 1'b0;
  initial forever #5 clk = ~clk;

  wire host_dtr_n, host_rts_n;
  /* verilator lint_off PINCONNECTEMPTY */
  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .TCP(TCP), .PATH_FILE(PATH_FILE)) bridge (
      .clk(clk), .serial_in(1'b1), .serial_out(),
      .host_dtr_n(host_dtr_n), .host_rts_n(host_rts_n));
  /* verilator lint_on PINCONNECTEMPTY */

  // RTS asserted alone holds EN low; DTR asserted alone pulls GPIO0 low.
  // With both asserted EN keeps its level: on a board, the RC on EN
  // outlasts a tool's step from one to the other (esptool: DTR on, then
  // RTS off), and a port opened with both asserted leaves the chip running.
  reg en = 1'b1;
  always @(posedge clk)
    if (!host_rts_n && host_dtr_n) en <= 1'b0;
    else if (host_rts_n || host_dtr_n) en <= 1'b1;
  wire gpio0 = !(!host_dtr_n && host_rts_n);

  reg en_before = 1'b1;
  always @(posedge clk) begin
    en_before <= en;
    if (en && !en_before && gpio0) $display("esp_reset_tb: EN rises: boot normal");
    if (en && !en_before && !gpio0) $display("esp_reset_tb: EN rises: boot download");
  end
endmodule
