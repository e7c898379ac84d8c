// The design of uart_loop_tb: answers every byte unchanged, and a BREAK
// (the line low through a whole frame and past it) with one byte, "!" when
// the line stayed low for at least two frame times, "?" when it did not:
// the answer shows the BREAK's place among the bytes and its length. A
// byte whose start bit came less than a frame time after a BREAK ended is
// answered "~" instead: a receiver that re-armed inside the BREAK would
// still have been in a frame. Like
// a UART that knows BREAK, its receiver waits for the line to go high
// again before it looks for the next frame; with +REARM, as many a
// published core does, it drops a frame whose stop bit is low and looks for
// the next start bit at once, inside the BREAK.
// With +MODEM, each change of the host's DTR# (dtr_n) and RTS# (rts_n)
// after the first clock is answered too, in its place among the answers: "D" when DTR# falls
// (asserted), "d" when it rises, "R" and "r" likewise. The first clock takes
// their levels as a board's power-on reset does: a level there from the
// start is no change.
module break_echo #(
    parameter integer CLKS_PER_BIT = 16
) (
    input  wire clk,
    input  wire rx,
    output wire tx,
    input  wire dtr_n,
    input  wire rts_n
);
  localparam integer FRAME_CLKS = 10 * CLKS_PER_BIT;
  localparam [2:0] IDLE = 3'd0, START = 3'd1, DATA = 3'd2, STOP = 3'd3, BREAK = 3'd4;

  reg [1:0] sync = 2'b11;
  always @(posedge clk) sync <= {sync[0], rx};
  wire rx_s = sync[1];

  reg [2:0] state = IDLE;
  integer count = 0;  // clocks into the current bit
  integer low = 0;    // clocks since the frame's start bit began
  integer high = 0;   // clocks the line has been high since a BREAK ended
  reg after_break = 1'b0, short_mark = 1'b0;
  reg [2:0] index = 0;
  reg [7:0] data = 0;

  reg rearm = 1'b0;
  initial rearm = $test$plusargs("REARM") != 0;

  // The answers waiting for the transmitter, in order.
  reg [7:0] queue[0:7];
  reg [2:0] head = 0, tail = 0;
  reg [7:0] rx_answer = 0;
  reg rx_push = 1'b0;
  reg primed = 1'b0, dtr_q = 1'b1, rts_q = 1'b1;
  reg modem = 1'b0;
  initial modem = $test$plusargs("MODEM") != 0;
  wire [7:0] answer = queue[head];
  wire have_answer = head != tail;
  wire tx_ready;
  wire tx_start = have_answer && tx_ready;
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) transmitter (
      .clk(clk), .start(tx_start), .data(answer), .tx(tx), .ready(tx_ready));

  always @(posedge clk) begin : answers
    reg [2:0] t;
    t = tail;
    if (tx_start) head <= head + 1;
    if (primed && dtr_n !== dtr_q) begin
      queue[t] <= dtr_n ? "d" : "D";
      t = t + 1;
    end
    if (primed && rts_n !== rts_q) begin
      queue[t] <= rts_n ? "r" : "R";
      t = t + 1;
    end
    if (rx_push) begin
      queue[t] <= rx_answer;
      t = t + 1;
    end
    tail <= t;
    dtr_q <= dtr_n;
    rts_q <= rts_n;
    primed <= modem;
  end

  always @(posedge clk) begin
    rx_push <= 1'b0;
    if (state != IDLE) low <= low + 1;
    case (state)
      IDLE:
      if (!rx_s) begin
        count <= 0;
        low <= 1;
        state <= START;
        if (after_break) short_mark <= high < FRAME_CLKS - CLKS_PER_BIT / 2;
        after_break <= 1'b0;
      end else if (after_break) high <= high + 1;
      START:
      if (count == CLKS_PER_BIT / 2 - 1) begin
        count <= 0;
        index <= 0;
        state <= rx_s ? IDLE : DATA;
      end else count <= count + 1;
      DATA:
      if (count == CLKS_PER_BIT - 1) begin
        count <= 0;
        data[index] <= rx_s;
        index <= index + 1;
        if (index == 7) state <= STOP;
      end else count <= count + 1;
      STOP:
      if (count == CLKS_PER_BIT - 1) begin
        count <= 0;
        if (rx_s) begin
          rx_answer <= short_mark ? "~" : data;
          short_mark <= 1'b0;
          rx_push <= 1'b1;
          state <= IDLE;
        end else state <= data == 0 && !rearm ? BREAK : IDLE;  // else a framing error: dropped
      end else count <= count + 1;
      default:  // BREAK: until the line is high again
      if (rx_s) begin
        rx_answer <= low >= 2 * FRAME_CLKS ? "!" : "?";
        rx_push <= 1'b1;
        state <= IDLE;
        after_break <= 1'b1;
        high <= 1;
      end
    endcase
  end
endmodule
