// Drives the bridge's serial_in by hand, changing the line on falling clock
// edges, clear of the bridge's sampling, and watches its serial_out.
//   default     a one-clock low glitch, a frame with a low stop bit (8'h55),
//               a good frame "A", and a frame 8'h96 whose every bit has its
//               level only in the clock around the bridge's documented
//               sampling edge (clock CLKS_PER_BIT/2 of the bit); then prints the clock count at each start
//               bit the bridge sends on serial_out, and finishes after
//               +frames=N of them (default 1)
//   +trailer=N  waits for a byte from the host, then sends N bytes "a".."z"
//               repeated and "DONE\n", and finishes as the last stop bit ends
//   +crlf       ends that line with "\r\n" instead
//   +bye        sends a second line, "BYE", before finishing
`timescale 1ns / 1ns
module line_driver_tb;
  parameter integer CLKS_PER_BIT = 8;
  parameter PATH_FILE = "";
  parameter LOG_FILE = "";
  parameter integer LOG_TO_CONSOLE = 0;

  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
  integer clock = 0;
  always @(posedge clk) clock <= clock + 1;

  reg line = 1'b1;
  wire from_host;

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .LOG_FILE(LOG_FILE),
             .LOG_TO_CONSOLE(LOG_TO_CONSOLE)) bridge (
      .clk(clk), .serial_in(line), .serial_out(from_host));

  // One frame, ending as its stop bit ends.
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
    end
  endtask

  // One frame whose bits hold their levels only during the clock around
  // the bridge's sampling edge and are inverted for the rest of the bit,
  // but for the start bit's falling edge and the end of the stop bit. A
  // bridge that samples one clock early or late gets no byte, or a wrong one.
  task send_narrow_frame(input [7:0] data);
    integer bit_index, clock_in_bit;
    reg [9:0] levels;
    begin
      levels = {1'b1, data, 1'b0};
      for (bit_index = 0; bit_index < 10; bit_index = bit_index + 1)
        for (clock_in_bit = 0; clock_in_bit < CLKS_PER_BIT; clock_in_bit = clock_in_bit + 1) begin
          if (clock_in_bit == CLKS_PER_BIT / 2 - 1) line = levels[bit_index];
          else if (bit_index == 0 && clock_in_bit == 0) line = 1'b0;
          else if (bit_index == 9 && clock_in_bit >= CLKS_PER_BIT / 2) line = 1'b1;
          else line = ~levels[bit_index];
          @(negedge clk);
        end
      line = 1'b1;
    end
  endtask

  // Start bits from the host, counted from time 0 whatever the line does.
  integer starts = 0;
  always @(negedge from_host) begin
    $display("start bit at clock %0d", clock);
    starts <= starts + 1;
  end

  integer frames, trailer, k;
  reg [7:0] letter;
  initial begin
    if (!$value$plusargs("frames=%d", frames)) frames = 1;
    repeat (20) @(negedge clk);
    if ($value$plusargs("trailer=%d", trailer)) begin
      @(negedge from_host);
      letter = "a";
      for (k = 0; k < trailer; k = k + 1) begin
        send_frame(letter, 1'b1);
        letter = letter == "z" ? "a" : letter + 8'd1;
      end
      send_frame("D", 1'b1);
      send_frame("O", 1'b1);
      send_frame("N", 1'b1);
      send_frame("E", 1'b1);
      if ($test$plusargs("crlf")) send_frame(8'h0D, 1'b1);
      send_frame(8'h0A, 1'b1);
      if ($test$plusargs("bye")) begin
        send_frame("B", 1'b1);
        send_frame("Y", 1'b1);
        send_frame("E", 1'b1);
        send_frame(8'h0A, 1'b1);
      end
      $finish;
    end
    line = 1'b0;
    @(negedge clk) line = 1'b1;
    repeat (3 * CLKS_PER_BIT) @(negedge clk);
    send_frame(8'h55, 1'b0);
    repeat (3 * CLKS_PER_BIT) @(negedge clk);
    send_frame("A", 1'b1);
    repeat (3 * CLKS_PER_BIT) @(negedge clk);
    send_narrow_frame(8'h96);
    wait (starts >= frames);
    $finish;
  end
endmodule
