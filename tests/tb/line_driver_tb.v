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
//   +blank      then an empty line
//   +bye        sends a second line, "BYE", before finishing
`timescale 1ns / 1ns
`ifdef CLOCK_FROM_MAIN
module line_driver_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module line_driver_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer CLKS_PER_BIT = 8;
  parameter PATH_FILE = "";
  parameter LOG_FILE = "";
  parameter integer LOG_TO_CONSOLE = 0;

  integer clock = 0;
  always @(posedge clk) clock <= clock + 1;

  reg line = 1'b1;
  wire from_host;

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .LOG_FILE(LOG_FILE),
             .LOG_TO_CONSOLE(LOG_TO_CONSOLE)) bridge (
      .clk(clk), .serial_in(line), .serial_out(from_host));

  // Start bits from the host, counted from time 0 whatever the line does.
  integer starts = 0;
  always @(negedge from_host) begin
    $display("start bit at clock %0d", clock);
    starts <= starts + 1;
  end

  // ---- the line, played at falling edges
  // A frame is 10 bits of CLKS_PER_BIT clocks: a start bit, 8 data bits and
  // a stop bit. A narrow frame holds each bit's level only during the clock
  // around the bridge's sampling edge and inverts it for the rest of the
  // bit, but for the start bit's falling edge and the end of the stop bit:
  // a bridge that samples one clock early or late gets no byte, or a wrong
  // one.
  localparam integer FRAME_CLKS = 10 * CLKS_PER_BIT;
  reg [9:0] levels = 10'h3FF;  // start, data, stop; first in bit 0
  reg narrow = 1'b0;
  integer frame_clock = FRAME_CLKS;  // clock of the frame being played; FRAME_CLKS: none

  function level_at(input integer at);
    integer bit_index, clock_in_bit;
    begin
      bit_index = at / CLKS_PER_BIT;
      clock_in_bit = at % CLKS_PER_BIT;
      if (!narrow || clock_in_bit == CLKS_PER_BIT / 2 - 1) level_at = levels[bit_index];
      else if (bit_index == 0 && clock_in_bit == 0) level_at = 1'b0;
      else if (bit_index == 9 && clock_in_bit >= CLKS_PER_BIT / 2) level_at = 1'b1;
      else level_at = ~levels[bit_index];
    end
  endfunction

  // Starts a frame at this falling edge; it ends as its stop bit ends.
  task play(input [7:0] data, input stop_bit, input is_narrow);
    begin
      levels <= {stop_bit, data, 1'b0};
      narrow <= is_narrow;
      line <= 1'b0;
      frame_clock <= 1;
    end
  endtask

  // ---- the script: one step at a time, each once the frame before it has
  // ended and `pause` falling edges have passed
  integer frames, trailer, step = 0, pause = 39;
  reg [7:0] tail[0:15];  // "DONE", its end of line, and "BYE\n"
  integer tail_length = 0;
  initial begin
    if (!$value$plusargs("frames=%d", frames)) frames = 1;
    if (!$value$plusargs("trailer=%d", trailer)) trailer = -1;
    tail[0] = "D";
    tail[1] = "O";
    tail[2] = "N";
    tail[3] = "E";
    tail_length = 4;
    if ($test$plusargs("crlf")) begin
      tail[tail_length] = 8'h0D;
      tail_length = tail_length + 1;
    end
    tail[tail_length] = 8'h0A;
    tail_length = tail_length + 1;
    if ($test$plusargs("blank")) begin
      tail[tail_length] = 8'h0A;
      tail_length = tail_length + 1;
    end
    if ($test$plusargs("bye")) begin
      tail[tail_length] = "B";
      tail[tail_length+1] = "Y";
      tail[tail_length+2] = "E";
      tail[tail_length+3] = 8'h0A;
      tail_length = tail_length + 4;
    end
  end

  // The default script: a one-clock glitch, 8'h55 with a low stop bit half
  // a bit after it (a receiver that stays blind after a glitch misses its
  // start), "A", and a narrow 8'h96, 3 bits apart; then the end once the
  // host's start bits have come.
  task default_step;
    begin
      step <= step + 1;
      case (step)
        0: line <= 1'b0;
        1: begin
          line <= 1'b1;
          pause <= CLKS_PER_BIT / 2 - 1;
        end
        2: play(8'h55, 1'b0, 1'b0);
        4: play("A", 1'b1, 1'b0);
        6: play(8'h96, 1'b1, 1'b1);
        3, 5: pause <= 3 * CLKS_PER_BIT - 1;
        default: begin
          step <= step;
          if (starts >= frames) $finish;
        end
      endcase
    end
  endtask

  // +trailer: once a start bit comes from the host, the letters, then the
  // tail, then the end.
  task trailer_step;
    begin
      step <= step + 1;
      if (step == 0) begin
        if (from_host !== 1'b0) step <= step;
      end else if (step <= trailer) begin
        play(8'd97 + 8'((step - 1) % 26), 1'b1, 1'b0);
      end else if (step <= trailer + tail_length) begin
        play(tail[step-trailer-1], 1'b1, 1'b0);
      end else begin
        $finish;
      end
    end
  endtask

  always @(negedge clk)
    if (frame_clock < FRAME_CLKS) begin
      line <= level_at(frame_clock);
      frame_clock <= frame_clock + 1;
    end else begin
      line <= 1'b1;
      if (pause != 0) pause <= pause - 1;
      else if (trailer >= 0) trailer_step;
      else default_step;
    end
endmodule
