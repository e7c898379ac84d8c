// A line model with the bridge in front of it, in the
// frame format DATA_BITS, PARITY, STOP_BITS: every frame the bridge sends
// on serial_out is received, checked and queued, and sent back on
// serial_in in the same format while the model goes on receiving (full
// duplex). The model prints "model: ..." for anything wrong it sees.
//   +bad_parity  first sends 8'h15 with a wrong parity bit, then 8'h16
//   +echoes=N    finishes once N frames have been sent back and the last
//                one's stop bits have ended
`timescale 1ns / 1ps
module format_loop #(
    parameter integer CLKS_PER_BIT = 8,
    parameter integer DATA_BITS = 8,
    parameter PARITY = "none",
    parameter integer STOP_BITS = 1,
    parameter PATH_FILE = "slave.pty"
) (
    input wire clk
);

  wire to_model;
  reg from_model = 1'b1;

  pty_uart #(
      .CLKS_PER_BIT(CLKS_PER_BIT), .DATA_BITS(DATA_BITS), .PARITY(PARITY),
      .STOP_BITS(STOP_BITS), .PATH_FILE(PATH_FILE)
  ) bridge (
      .clk(clk), .serial_in(from_model), .serial_out(to_model));

  // The model's own reading of PARITY: 0 none, 1 even, 2 odd, 3 mark, 4 space.
  reg [8*8-1:0] parity_name;
  integer parity = 0;
  integer parity_bits = 0;  // 1 with a parity bit
  initial begin
    $sformat(parity_name, "%0s", PARITY);
    if (parity_name == {40'h0, "odd"}) parity = 2;
    else if (parity_name == {32'h0, "even"}) parity = 1;
    else if (parity_name == {32'h0, "mark"}) parity = 3;
    else if (parity_name == {24'h0, "space"}) parity = 4;
    parity_bits = parity != 0 ? 1 : 0;
  end

  function expected_parity(input [7:0] data);
    integer i, ones;
    begin
      ones = 0;
      for (i = 0; i < DATA_BITS; i = i + 1) if (data[i]) ones = ones + 1;
      case (parity)
        1: expected_parity = ones % 2 == 1;
        2: expected_parity = ones % 2 == 0;
        3: expected_parity = 1'b1;
        default: expected_parity = 1'b0;
      endcase
    end
  endfunction

  // ---- receive: sample each bit in its middle, as the bridge does: the
  // first clock that finds the line low starts a frame
  reg [7:0] queue[0:1023];
  integer received = 0, sent = 0;
  reg [7:0] data = 8'h00;
  integer rx_bit = -1;  // the bit sampled next: 0 start, then data, parity, stop; -1 idle
  integer rx_wait = 0;  // clocks until then
  always @(posedge clk) begin
    if (rx_wait != 0) rx_wait <= rx_wait - 1;
    else if (rx_bit < 0) begin
      if (to_model === 1'b0) begin
        rx_bit <= 0;
        rx_wait <= CLKS_PER_BIT / 2 - 2;
      end
    end else begin
      rx_bit <= rx_bit + 1;
      rx_wait <= CLKS_PER_BIT - 1;
      if (rx_bit == 0) begin
        if (to_model !== 1'b0) $display("model: glitch on serial_out");
        data <= 8'h00;
      end else if (rx_bit <= DATA_BITS) begin
        data[rx_bit-1] <= to_model;
      end else if (rx_bit <= DATA_BITS + parity_bits) begin
        if (to_model !== expected_parity(data)) $display("model: parity error on 8'h%02h", data);
      end else begin
        if (to_model !== 1'b1)
          $display("model: stop bit %0d low after 8'h%02h", rx_bit - DATA_BITS - parity_bits,
                   data);
        if (rx_bit == DATA_BITS + parity_bits + STOP_BITS) begin
          queue[received%1024] <= data;
          received <= received + 1;
          rx_bit <= -1;
          rx_wait <= 0;
        end
      end
    end
  end

  // ---- transmit: change the line at falling edges, clear of sampling
  // The frame's levels, first in bit 0: start bit, data, parity, stop bits.
  function [11:0] frame_of(input [7:0] value, input wrong_parity);
    integer k;
    begin
      frame_of = 12'hFFF;
      frame_of[0] = 1'b0;
      for (k = 0; k < DATA_BITS; k = k + 1) frame_of[1+k] = value[k];
      if (parity != 0) frame_of[1+DATA_BITS] = expected_parity(value) ^ wrong_parity;
    end
  endfunction

  reg [11:0] tx_levels = 12'hFFF;
  integer tx_left = 0;  // levels of tx_levels still to go
  integer tx_wait = 5 * CLKS_PER_BIT - 1;  // falling edges until the next step
  integer prelude;  // +bad_parity frames still to send
  integer echoes;
  initial begin
    prelude = $test$plusargs("bad_parity") ? 2 : 0;
    if (!$value$plusargs("echoes=%d", echoes)) echoes = -1;
  end
  always @(negedge clk) begin
    if (tx_wait != 0) tx_wait <= tx_wait - 1;
    else if (tx_left != 0) begin
      from_model <= tx_levels[0];
      tx_levels <= tx_levels >> 1;
      tx_left <= tx_left - 1;
      tx_wait <= CLKS_PER_BIT - 1;
    end else if (prelude != 0) begin
      // 8'h15 with a wrong parity bit, then 8'h16.
      from_model <= 1'b0;
      tx_levels <= frame_of(prelude == 2 ? 8'h15 : 8'h16, prelude == 2) >> 1;
      tx_left <= DATA_BITS + parity_bits + STOP_BITS;
      tx_wait <= CLKS_PER_BIT - 1;
      prelude <= prelude - 1;
    end else if (sent != received) begin
      from_model <= 1'b0;
      tx_levels <= frame_of(queue[sent%1024], 1'b0) >> 1;
      tx_left <= DATA_BITS + parity_bits + STOP_BITS;
      tx_wait <= CLKS_PER_BIT - 1;
      sent <= sent + 1;
    end else if (sent == echoes) begin
      $finish;
    end
  end
endmodule
