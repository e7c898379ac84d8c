// The load against which the idle bridge's cost is measured (cpu_tb.v): a
// small CPU-like datapath with a UART of its own, as a design that prints
// to a console has. Each clock it fetches one of 64 instructions, reads
// two of 16 32-bit registers, runs one of eight operations (a multiply and
// a data-memory load among them), writes the result back, may store to a
// 256-word memory, and branches on a zero result.
`timescale 1ns / 1ps
module cpu_core #(
    parameter [31:0] SEED = 32'h9E3779B9  // picks the program
) (
    input  wire        clk,
    input  wire        print_enable,
    output reg  [31:0] checksum = 0,
    output wire        tx,
    input  wire        rx
);
  reg [31:0] program_rom[0:63];
  reg [31:0] registers[0:15];
  reg [31:0] data_ram[0:255];
  reg [5:0] pc = 0;
  integer i;
  initial begin
    for (i = 0; i < 64; i = i + 1) program_rom[i] = (i + 1) * SEED ^ (i << 7);
    for (i = 0; i < 16; i = i + 1) registers[i] = i * 32'h01010101;
    for (i = 0; i < 256; i = i + 1) data_ram[i] = i;
  end

  wire [31:0] instruction = program_rom[pc];
  wire [2:0] op = instruction[2:0];
  wire [3:0] rd = instruction[6:3], ra = instruction[10:7], rb = instruction[14:11];
  wire [31:0] a = registers[ra], b = registers[rb];
  wire [7:0] address = instruction[22:15] ^ a[7:0];
  wire [31:0] loaded = data_ram[address];
  reg [31:0] result;
  always @(*)
    case (op)
      3'd0: result = a + b;
      3'd1: result = a - b;
      3'd2: result = a ^ b;
      3'd3: result = a & b | {instruction[31:16], 16'h0};
      3'd4: result = a << b[4:0];
      3'd5: result = a >> b[4:0];
      3'd6: result = a * b;
      default: result = loaded;
    endcase

  wire [7:0] rx_data;
  wire rx_valid, tx_ready;
  uart_rx #(.CLKS_PER_BIT(16)) receiver (.clk(clk), .rx(rx), .data(rx_data), .valid(rx_valid));
  uart_tx #(.CLKS_PER_BIT(16)) transmitter (
      .clk(clk), .start(print_enable && op == 3'd7 && tx_ready), .data(result[7:0]), .tx(tx),
      .ready(tx_ready));

  always @(posedge clk) begin
    registers[rd] <= result;
    if (op == 3'd5) data_ram[address] <= a ^ b;
    pc <= result == 0 || instruction[23] ? instruction[29:24] : pc + 6'd1;
    checksum <= checksum + result ^ (rx_valid ? {24'h0, rx_data} : 32'h0);
  end
endmodule

