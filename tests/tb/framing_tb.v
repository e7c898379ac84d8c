// Drives the bridge's serial_in by hand: a frame with a low stop bit, then
// a good one. Ends when the host sends a byte.
`timescale 1ns / 1ns
module framing_tb;
  parameter integer CLKS_PER_BIT = 8;
  parameter PATH_FILE = "";

  reg clk = 1'b0;
  always #5 clk = ~clk;

  reg line = 1'b1;
  wire from_host;

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE)) bridge (
      .clk(clk), .serial_in(line), .serial_out(from_host));

  // Changes the line on falling clock edges, clear of the bridge's sampling.
  task send_frame(input [7:0] data, input stop_bit);
    integer i;
    begin
      line = 1'b0;
      repeat (CLKS_PER_BIT) @(negedge clk);
      for (i = 0; i < 8; i = i + 1) begin
        line = data[i];
        repeat (CLKS_PER_BIT) @(negedge clk);
      end
      line = stop_bit;
      repeat (CLKS_PER_BIT) @(negedge clk);
      line = 1'b1;
      repeat (3 * CLKS_PER_BIT) @(negedge clk);
    end
  endtask

  initial begin
    repeat (20) @(negedge clk);
    send_frame(8'h55, 1'b0);
    send_frame(8'h41, 1'b1);
    $fflush;
    @(negedge from_host);
    $finish;
  end
endmodule
