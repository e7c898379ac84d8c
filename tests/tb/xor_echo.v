// The designs of multi_uart_tb.
// Answers every byte XOR MASK, but Ctrl-D, which raises eot; holds one answer
// while its transmitter is busy.
module xor_echo #(
    parameter integer CLKS_PER_BIT = 16,
    parameter [7:0] MASK = 8'h00
) (
    input  wire clk,
    input  wire rx,
    output wire tx,
    output reg  eot = 1'b0
);
  wire [7:0] rx_data;
  wire rx_valid, tx_ready;
  reg [7:0] answer = 0;
  reg have_answer = 1'b0;
  wire tx_start = have_answer && tx_ready;

  uart_rx #(.CLKS_PER_BIT(CLKS_PER_BIT)) receiver (
      .clk(clk), .rx(rx), .data(rx_data), .valid(rx_valid));
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) transmitter (
      .clk(clk), .start(tx_start), .data(answer), .tx(tx), .ready(tx_ready));

  always @(posedge clk) begin
    if (tx_start) have_answer <= 1'b0;
    if (rx_valid && rx_data == 8'h04) eot <= 1'b1;
    else if (rx_valid) begin
      answer <= rx_data ^ MASK;
      have_answer <= 1'b1;
    end
  end
endmodule
