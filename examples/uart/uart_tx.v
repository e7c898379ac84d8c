// A plain UART transmitter, as a design would have one: 8N1, LSB first.
// It takes `data` at a clock edge where both `start` and `ready` are high.
// `ready` is high while idle and on the last clock of a stop bit, so a
// waiting byte follows the previous frame with no gap.
module uart_tx #(
    parameter integer CLKS_PER_BIT = 16
) (
    input  wire       clk,
    input  wire       start,
    input  wire [7:0] data,
    output reg        tx = 1'b1,
    output wire       ready
);
  reg [8:0] shift = 9'h1ff;  // data bits, then the stop bit
  reg [3:0] bits_left = 0;   // bits of the frame not yet finished
  reg [15:0] count = 0;      // clocks left in the current bit, less one
  localparam integer LAST = CLKS_PER_BIT - 1;
  localparam [15:0] LAST_CLOCK = LAST[15:0];

  assign ready = bits_left == 0 || (bits_left == 1 && count == 0);

  always @(posedge clk) begin
    if (start && ready) begin
      tx <= 1'b0;  // the start bit
      shift <= {1'b1, data};
      bits_left <= 10;
      count <= LAST_CLOCK;
    end else if (bits_left != 0) begin
      if (count != 0) begin
        count <= count - 1;
      end else begin
        bits_left <= bits_left - 1;
        if (bits_left != 1) begin
          tx <= shift[0];
          shift <= {1'b1, shift[8:1]};
          count <= LAST_CLOCK;
        end
      end
    end
  end
endmodule
