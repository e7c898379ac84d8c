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
  wire rx_valid, tx_busy;
  reg [7:0] tx_data = 0, pending = 0;
  reg tx_start = 1'b0, have_pending = 1'b0;

  uart_rx #(.CLKS_PER_BIT(CLKS_PER_BIT)) receiver (
      .clk(clk), .rx(rx), .data(rx_data), .valid(rx_valid));
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) transmitter (
      .clk(clk), .start(tx_start), .data(tx_data), .tx(tx), .busy(tx_busy));

  wire is_lower = rx_data >= "a" && rx_data <= "z";

  // One byte of holding: a byte may arrive a clock before the transmitter
  // has finished the previous answer.
  always @(posedge clk) begin
    tx_start <= 1'b0;
    if (have_pending && !tx_busy && !tx_start) begin
      tx_data <= pending;
      tx_start <= 1'b1;
      have_pending <= 1'b0;
    end
    if (rx_valid) begin
      if (UPCASE && rx_data == 8'h04) begin
        eot <= 1'b1;
      end else begin
        pending <= UPCASE && is_lower ? rx_data - 8'h20 : rx_data;
        have_pending <= 1'b1;
      end
    end
  end
endmodule
