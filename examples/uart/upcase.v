// The example design: a device with its own UART that answers every byte
// with its upper-case form. Ctrl-D (0x04) is not answered: it raises `eot`,
// on which the testbench ends the simulation. With UPCASE = 0 it answers
// every byte unchanged.
module upcase #(
    parameter integer CLKS_PER_BIT = 16,
    parameter UPCASE = 1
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
  // The transmitter takes the answer as soon as it can.
  wire tx_start = have_answer && tx_ready;

  uart_rx #(.CLKS_PER_BIT(CLKS_PER_BIT)) receiver (
      .clk(clk), .rx(rx), .data(rx_data), .valid(rx_valid));
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) transmitter (
      .clk(clk), .start(tx_start), .data(answer), .tx(tx), .ready(tx_ready));

  wire is_lower = rx_data >= "a" && rx_data <= "z";

  // One answer is held until the transmitter is ready: a byte can arrive
  // a little before the previous answer's stop bit has ended.
  always @(posedge clk) begin
    if (tx_start) have_answer <= 1'b0;
    if (rx_valid) begin
      if (UPCASE && rx_data == 8'h04) begin
        eot <= 1'b1;
      end else begin
        answer <= UPCASE && is_lower ? rx_data - 8'h20 : rx_data;
        have_answer <= 1'b1;
      end
    end
  end
endmodule
