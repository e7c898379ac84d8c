// The idle bridge's cost on a design that decodes flags at every clock, as
// a CPU polling its UART does: a command engine whose two operands change
// at every clock, whose ALU flags (equal, less-than signed and unsigned,
// zero, carry) and bus selects are combinational logic of them, used by
// the clocked logic, with a UART receiver of its own on the bridge's
// serial_out (WITH_BRIDGE 1) or on RX tied high (0). Nothing comes from a
// host, so the bridge stays idle. In a Verilator model such flags stay
// locals of the generated clocked function only while nothing in it calls
// a function of its own; the bridge's calls must not change that.
//   +clocks=N  finish at clock N, printing a checksum of the engine's work
//              (which keeps all of it live)
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module flags_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module flags_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer WITH_BRIDGE = 1;
  parameter PATH_FILE = "";

  reg [31:0] a = 32'h12345678, b = 32'h9ABCDEF0, acc = 0, checksum = 0;
  reg [3:0] phase = 0;

  // ---- decoded at every clock
  wire equal = a == b;
  wire less_signed = $signed(a) < $signed(b);
  wire less_unsigned = a < b;
  wire zero = acc == 0;
  wire [32:0] sum = {1'b0, a} + {1'b0, b};
  wire carry = sum[32];
  wire [3:0] select = {equal, less_signed, less_unsigned, zero} ^ phase;
  reg [31:0] bus;
  always @(*)
    case (select[1:0])
      2'd0: bus = a;
      2'd1: bus = b ^ acc;
      2'd2: bus = sum[31:0];
      default: bus = acc;
    endcase

  wire design_rx;
  wire [7:0] rx_data;
  wire rx_valid;
  uart_rx #(.CLKS_PER_BIT(16)) receiver (.clk(clk), .rx(design_rx), .data(rx_data),
                                         .valid(rx_valid));

  always @(posedge clk) begin
    a <= a * 32'd1103515245 + 32'd12345 + {31'b0, carry};
    b <= b ^ (b << 13) ^ (a >> 7);
    if (rx_valid) acc <= acc ^ {24'h0, rx_data};
    else if (equal) acc <= 0;
    else if (less_signed) acc <= acc + bus;
    else if (less_unsigned) acc <= acc - bus;
    else acc <= acc ^ bus;
    phase <= phase + {2'b0, select[3:2]} + {3'b0, zero};
    checksum <= checksum + acc;
  end

  generate
    if (WITH_BRIDGE != 0) begin : bridged
      pty_uart #(.CLKS_PER_BIT(16), .PATH_FILE(PATH_FILE)) bridge (
          .clk(clk), .serial_in(1'b1), .serial_out(design_rx));
    end else begin : tied
      assign design_rx = 1'b1;
    end
  endgenerate

  integer clocks, clock = 0;
  initial if (!$value$plusargs("clocks=%d", clocks)) clocks = 0;
  always @(posedge clk) begin
    clock <= clock + 1;
    if (clock + 1 == clocks) begin
      $display("checksum %h", checksum);
      $finish;
    end
  end
endmodule
