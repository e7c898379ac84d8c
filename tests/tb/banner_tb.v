// A design that prints a banner at start, whether or not a host is there,
// then answers every byte upper-cased (the UART example's design). The
// banner goes out through a UART transmitter of its own; Ctrl-D ends the run.
`timescale 1ns / 1ns
`ifdef CLOCK_FROM_MAIN
module banner_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module banner_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer CLKS_PER_BIT = 8;
  parameter PATH_FILE = "";
  parameter LOG_FILE = "";
  parameter integer LOG_TO_CONSOLE = 0;
  parameter integer WAIT_FOR_HOST = 0;
  parameter PASS_TEXT = "";
  parameter FAIL_TEXT = "";


  localparam integer BANNER_LENGTH = 23;
  localparam [8*BANNER_LENGTH-1:0] BANNER = "Hello from the design\015\n";

  wire design_tx, design_rx, eot;
  upcase #(.CLKS_PER_BIT(CLKS_PER_BIT)) dut (
      .clk(clk), .rx(design_rx), .tx(design_tx), .eot(eot));

  reg banner_done = 1'b0;
  reg banner_start = 1'b0;
  reg [7:0] banner_byte = 8'h00;
  wire banner_tx, banner_ready;
  integer sent = 0;
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) banner_uart (
      .clk(clk), .start(banner_start), .data(banner_byte), .tx(banner_tx), .ready(banner_ready));

  always @(posedge clk) begin
    banner_start <= 1'b0;
    if (!banner_done && banner_ready && !banner_start) begin
      if (sent == BANNER_LENGTH) begin
        banner_done <= 1'b1;
      end else begin
        banner_byte <= BANNER[8*(BANNER_LENGTH-1-sent)+:8];
        banner_start <= 1'b1;
        sent <= sent + 1;
      end
    end
  end

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .LOG_FILE(LOG_FILE),
             .LOG_TO_CONSOLE(LOG_TO_CONSOLE), .WAIT_FOR_HOST(WAIT_FOR_HOST),
             .PASS_TEXT(PASS_TEXT), .FAIL_TEXT(FAIL_TEXT)) bridge (
      .clk(clk), .serial_in(banner_done ? design_tx : banner_tx), .serial_out(design_rx));

  // The clock at which the first host byte's start bit reached the
  // design: a host that typed at once must not reach it in its first
  // character time, when a design may still be in reset.
  integer clocks = 0;
  reg first_frame_seen = 1'b0;
  always @(posedge clk) begin
    clocks <= clocks + 1;
    if (!first_frame_seen && design_rx === 1'b0) begin
      first_frame_seen <= 1'b1;
      $display("first host frame at clock %0d", clocks);
    end
  end

  always @(posedge eot) $finish;
endmodule
