// The idle bridge's cost on a design that decodes flags at every clock, as
// a CPU polling its UART does: a command engine whose operands change at
// every clock, and whose compare flags and bus selects are decoded from
// them at every clock by combinational logic that only other
// combinational logic reads, the flags only while a command runs: never,
// while idle. A Verilator model keeps such values as locals of the
// function it generates for the clock, unless that function calls another
// one; the bridge must not make it. The engine reads its UART's byte
// through its bus every other clock; its UART's RX is the bridge's
// serial_out (WITH_BRIDGE 1) or tied high (0). Nothing comes from a host,
// so the bridge stays idle.
//   +clocks=N  finish at clock N, printing what the engine did (which
//              keeps all of it live)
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

  localparam [31:0] STATUS = 32'h1000_0004, DATA = 32'h1000_0008;
  reg [31:0] x = 32'h0bad_f00d, y = 32'h7e57_ab1e, total = 0, address = DATA;
  reg strobe = 1'b0;
  reg [15:0] command = 0;  // one-hot while a command runs; 0 while idle

  // ---- decoded at every clock
  reg equal, less_signed, less_unsigned, none_common, carry, total_equal, total_less,
      total_carry, total_zero, halves_equal, total_above, parity;
  always @* begin
    equal = x == y;
    less_signed = $signed(x) < $signed(y);
    less_unsigned = x < y;
    none_common = (x & y) == 0;
    carry = x + y < x;
    total_equal = total == y;
    total_less = $signed(total) < $signed(x);
    total_carry = total + y < total;
    total_zero = total == 0;
    halves_equal = x[31:16] == y[15:0];
    total_above = y < total;
    parity = ^(x ^ y);
  end
  reg pick_status, pick_data;
  always @* begin
    pick_status = strobe && address == STATUS;
    pick_data = strobe && address == DATA;
  end
  reg chosen;  // the flag the running command tests
  always @* begin
    chosen = 1'b0;
    if (command[0]) chosen = equal;
    else if (command[1]) chosen = !equal;
    else if (command[2]) chosen = less_signed;
    else if (command[3]) chosen = less_unsigned;
    else if (command[4]) chosen = none_common;
    else if (command[5]) chosen = carry;
    else if (command[6]) chosen = total_equal;
    else if (command[7]) chosen = total_less;
    else if (command[8]) chosen = total_carry;
    else if (command[9]) chosen = total_zero;
    else if (command[10]) chosen = halves_equal;
    else if (command[11]) chosen = total_above;
    else if (command[12]) chosen = parity;
    else if (command[13]) chosen = !parity;
    else if (command[14]) chosen = !total_zero;
    else if (command[15]) chosen = !carry;
  end

  // ---- the UART and the bus
  wire design_rx;
  wire [7:0] rx_data;
  wire rx_valid;
  uart_rx #(.CLKS_PER_BIT(16)) receiver (.clk(clk), .rx(design_rx), .data(rx_data),
                                         .valid(rx_valid));
  reg [7:0] received = 8'h00;
  reg received_full = 1'b0;
  reg [31:0] bus_data;
  reg taken;
  always @* begin
    bus_data = pick_status ? {31'b0, received_full} :
               pick_data ? (received_full ? {24'b0, received} : ~32'b0) : 32'b0;
    taken = pick_data && received_full && command == 0;
  end

  // ---- the engine: a byte read from the bus starts a command
  always @(posedge clk) begin
    x <= x + 32'h9e37_79b9;
    y <= {y[30:0], y[31] ^ y[21] ^ y[1] ^ y[0]};
    strobe <= !strobe;
    command <= 0;
    if (rx_valid) begin
      received <= rx_data;
      received_full <= 1'b1;
    end else if (taken) received_full <= 1'b0;
    if (strobe && bus_data != ~32'b0 && pick_data) begin
      command <= 16'd1 << bus_data[3:0];
      address <= bus_data[7] ? STATUS : DATA;
    end else if (pick_status) address <= DATA;
    if (command != 0) total <= total + {31'b0, chosen};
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
      $display("total %h, x %h, byte %h %b", total, x, received, received_full);
      $finish;
    end
  end
endmodule
