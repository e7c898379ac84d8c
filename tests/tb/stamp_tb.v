// Drives the bridge's serial_in by hand with lines at known clocks, for
// the stamps of the transcript and the console mirror: "one\n" from clock
// 100, "two\r\n" from clock 2000 and "end" (no newline) from clock 4000,
// each line's bytes back to back, each frame 8N1 at 8 clocks per bit. A
// frame that starts at clock S (the line low at the bridge's rising edge
// S) has its stop bit sampled at clock S + 75: the bridge takes each
// line's first byte at clock 175, 2075 and 4075, at 10 ns a clock from 5 ns.
// The run finishes at clock 6000.
//   +wait_host  the second line waits for the host: it starts 500 clocks
//               after the first start bit the bridge sends the design, and
//               the third 2000 clocks after that
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module stamp_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module stamp_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter PATH_FILE = "slave.pty";
  parameter LOG_FILE = "transcript.log";
  parameter integer LOG_TIME = 1;
  parameter integer LOG_INPUT = 1;

  reg line = 1'b1;
  wire from_host;
  pty_uart #(.CLKS_PER_BIT(8), .PATH_FILE(PATH_FILE), .LOG_FILE(LOG_FILE), .LOG_TO_CONSOLE(1),
             .LOG_TIME(LOG_TIME), .LOG_INPUT(LOG_INPUT)) bridge (
      .clk(clk), .serial_in(line), .serial_out(from_host));

  localparam integer BYTES = 12;
  localparam [8*BYTES-1:0] TEXT = "one\ntwo\015\nend";
  integer clock = 0;
  always @(posedge clk) clock <= clock + 1;

  // The clock at which each line starts; with +wait_host, the second and
  // third are set once the host's first byte comes.
  integer second = 2000, third = 4000;
  reg waiting = 1'b0;
  initial waiting = $test$plusargs("wait_host");
  always @(negedge from_host)
    if (waiting) begin
      waiting <= 1'b0;
      second <= clock + 500;
      third <= clock + 2500;
    end

  function integer start_clock(input integer n);
    start_clock = n < 4 ? 100 + 80 * n : n < 9 ? second + 80 * (n - 4) : third + 80 * (n - 9);
  endfunction

  // At falling edges, clear of the bridge's sampling.
  /* verilator lint_off BLKSEQ */
  integer next = 0, bit_index = -1, countdown = 0;
  reg [7:0] current = 8'h00;
  always @(negedge clk) begin
    if (bit_index >= 0 && countdown > 0) countdown = countdown - 1;
    else if (bit_index >= 0) begin
      bit_index = bit_index + 1;
      countdown = 7;
      if (bit_index <= 8) line <= current[bit_index-1];
      else if (bit_index == 9) line <= 1'b1;
      else begin
        bit_index = -1;
        next = next + 1;
      end
    end
    if (bit_index < 0 && next < BYTES && !(waiting && next >= 4) &&
        clock == start_clock(next) - 1) begin
      current = TEXT[8*(BYTES-1-next)+:8];
      line <= 1'b0;
      bit_index = 0;
      countdown = 7;
    end
    if (clock == third + 2000 && !waiting) $finish;
  end
  /* verilator lint_on BLKSEQ */
endmodule
