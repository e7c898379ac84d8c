// The bridge looped through a line model of this testbench's own, in the
// frame format DATA_BITS, PARITY, STOP_BITS: every frame the bridge sends
// on serial_out is received, checked and queued, and sent back on
// serial_in in the same format while the model goes on receiving (full
// duplex). The model prints "model: ..." for anything wrong it sees.
//   +bad_parity  first sends 8'h15 with a wrong parity bit, then 8'h16
`timescale 1ns / 1ps
module format_loop_tb;
  parameter integer CLKS_PER_BIT = 8;
  parameter integer DATA_BITS = 8;
  parameter PARITY = "none";
  parameter integer STOP_BITS = 1;
  parameter PATH_FILE = "slave.pty";

  reg clk = 1'b0;
  initial forever #5 clk = ~clk;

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
  initial begin
    $sformat(parity_name, "%0s", PARITY);
    if (parity_name == {40'h0, "odd"}) parity = 2;
    else if (parity_name == {32'h0, "even"}) parity = 1;
    else if (parity_name == {32'h0, "mark"}) parity = 3;
    else if (parity_name == {24'h0, "space"}) parity = 4;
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

  // ---- receive: sample each bit in its middle
  reg [7:0] queue[0:1023];
  integer received = 0, sent = 0;
  reg [7:0] data;
  integer i;
  initial forever begin
    @(negedge to_model);
    repeat (CLKS_PER_BIT / 2) @(posedge clk);
    if (to_model !== 1'b0) $display("model: glitch on serial_out");
    data = 8'h00;
    for (i = 0; i < DATA_BITS; i = i + 1) begin
      repeat (CLKS_PER_BIT) @(posedge clk);
      data[i] = to_model;
    end
    if (parity != 0) begin
      repeat (CLKS_PER_BIT) @(posedge clk);
      if (to_model !== expected_parity(data)) $display("model: parity error on 8'h%02h", data);
    end
    for (i = 0; i < STOP_BITS; i = i + 1) begin
      repeat (CLKS_PER_BIT) @(posedge clk);
      if (to_model !== 1'b1) $display("model: stop bit %0d low after 8'h%02h", i + 1, data);
    end
    queue[received%1024] = data;
    received = received + 1;
  end

  // ---- transmit: change the line at falling edges, clear of sampling
  task send_frame(input [7:0] value, input wrong_parity);
    integer k;
    begin
      from_model = 1'b0;
      repeat (CLKS_PER_BIT) @(negedge clk);
      for (k = 0; k < DATA_BITS; k = k + 1) begin
        from_model = value[k];
        repeat (CLKS_PER_BIT) @(negedge clk);
      end
      if (parity != 0) begin
        from_model = expected_parity(value) ^ wrong_parity;
        repeat (CLKS_PER_BIT) @(negedge clk);
      end
      from_model = 1'b1;
      repeat (STOP_BITS * CLKS_PER_BIT) @(negedge clk);
    end
  endtask

  initial begin
    repeat (5 * CLKS_PER_BIT) @(negedge clk);
    if ($test$plusargs("bad_parity")) begin
      send_frame(8'h15, 1'b1);
      send_frame(8'h16, 1'b0);
    end
    forever begin
      wait (sent != received);
      send_frame(queue[sent%1024], 1'b0);
      sent = sent + 1;
    end
  end
endmodule
