// A design whose UART (the example's uart_rx and uart_tx) honours RTS/CTS,
// wired to the bridge's rts_n and cts_n.
//   +busy=N  the design has room for one byte: on each byte it raises RTS_N,
//            stays busy N character times, sends the byte back, and lowers
//            RTS_N; a byte that comes while it is busy is lost, and said
//            ("design: overrun")
//   +send=N  the design sends N bytes 0, 1, 2, ... (mod 256), each only while
//            CTS_N is low, and says when it first finds CTS_N high; then it
//            ends the run at the next byte it gets
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module flow_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module flow_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer CLKS_PER_BIT = 16;
  parameter PATH_FILE = "slave.pty";


  wire to_design, from_design, cts_n, tx_ready, rx_valid;
  wire [7:0] rx_data;
  reg rts_n = 1'b0;
  reg tx_start = 1'b0;
  reg [7:0] tx_data = 8'h00;

  uart_rx #(.CLKS_PER_BIT(CLKS_PER_BIT)) receiver (
      .clk(clk), .rx(to_design), .data(rx_data), .valid(rx_valid));
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) transmitter (
      .clk(clk), .start(tx_start), .data(tx_data), .tx(from_design), .ready(tx_ready));
  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE)) bridge (
      .clk(clk), .serial_in(from_design), .serial_out(to_design), .rts_n(rts_n), .cts_n(cts_n));

  // The design's own signals change at falling edges, clear of the rising
  // ones at which everything samples. A byte starts once CTS_N is low and
  // the transmitter is free, with tx_start high for one clock.
  reg told_cts = 1'b0;
  task try_send(input [7:0] value);
    if (cts_n === 1'b0 && tx_ready) begin
      tx_data <= value;
      tx_start <= 1'b1;
    end else if (cts_n === 1'b1 && tx_ready && !told_cts) begin
      $display("design: waiting for CTS");
      $fflush;
      told_cts <= 1'b1;
    end
  endtask

  reg holding = 1'b0;  // +busy: a byte is held, RTS_N high
  reg [7:0] held = 8'h00;
  integer count, busy, sent = 0, busy_wait = 0;
  initial begin
    if (!$value$plusargs("send=%d", count)) count = -1;
    if (!$value$plusargs("busy=%d", busy)) busy = 0;
  end

  always @(negedge clk)
    if (tx_start) begin
      tx_start <= 1'b0;
      sent <= sent + 1;
      holding <= 1'b0;
      rts_n <= 1'b0;
    end else if (count >= 0) begin
      if (sent < count) try_send(sent[7:0]);
      else if (sent == count) begin
        $display("design: sent %0d bytes", count);
        $fflush;
        sent <= sent + 1;
      end
    end else if (holding) begin
      if (busy_wait != 0) busy_wait <= busy_wait - 1;
      else try_send(held);
    end else if (rx_valid) begin
      held <= rx_data;
      holding <= 1'b1;
      rts_n <= 1'b1;
      busy_wait <= busy * 10 * CLKS_PER_BIT;
    end

  always @(negedge clk)
    if (rx_valid && holding) begin
      $display("design: overrun, byte 8'h%02h lost", rx_data);
      $fflush;
    end
  always @(posedge clk) if (count >= 0 && sent > count && rx_valid) $finish;
endmodule
