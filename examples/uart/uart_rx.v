// A plain UART receiver, as a design would have one: 8N1, LSB first.
// rx is synchronised into the clock domain, then each bit is sampled in its
// middle. `valid` pulses for one clock with the received byte in `data`.
// As a 16550 does, after a frame whose stop bit is low (a framing error,
// or a BREAK: the line held low) it waits for the line to go high again
// before it looks for a start bit, so that a BREAK costs no byte after it.
module uart_rx #(
    parameter integer CLKS_PER_BIT = 16
) (
    input  wire       clk,
    input  wire       rx,
    output reg  [7:0] data = 8'h00,
    output reg        valid = 1'b0
);
  localparam [2:0] IDLE = 3'd0, START = 3'd1, DATA = 3'd2, STOP = 3'd3, LOW_LINE = 3'd4;

  reg [1:0] sync = 2'b11;
  reg [2:0] state = IDLE;
  reg [15:0] count = 0;
  localparam integer LAST = CLKS_PER_BIT - 1, MIDDLE = CLKS_PER_BIT / 2 - 1;
  localparam [15:0] LAST_CLOCK = LAST[15:0], MIDDLE_OF_START = MIDDLE[15:0];
  reg [2:0] index = 0;

  always @(posedge clk) sync <= {sync[0], rx};
  wire rx_s = sync[1];

  always @(posedge clk) begin
    valid <= 1'b0;
    case (state)
      IDLE:
      if (!rx_s) begin
        count <= 0;
        state <= START;
      end
      START:
      if (count == MIDDLE_OF_START) begin
        count <= 0;
        index <= 0;
        state <= rx_s ? IDLE : DATA;
      end else count <= count + 1;
      DATA:
      if (count == LAST_CLOCK) begin
        count <= 0;
        data[index] <= rx_s;
        index <= index + 1;
        if (index == 7) state <= STOP;
      end else count <= count + 1;
      STOP:
      if (count == LAST_CLOCK) begin
        count <= 0;
        valid <= rx_s;  // a low stop bit drops the byte
        state <= rx_s ? IDLE : LOW_LINE;
      end else count <= count + 1;
      default:  // LOW_LINE: until the line is high again
      if (rx_s) state <= IDLE;
    endcase
  end
endmodule
