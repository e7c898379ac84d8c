// Two CPU-like cores (cpu_core.v), each running a program of its own, as
// a small SoC: in Verilator about 800 instructions per clock, near the
// 900 of a published RISC-V SoC. The first core's UART has the bridge on
// its pins (WITH_BRIDGE 1), or its RX tied high (0). Nothing comes from a
// host and the cores print nothing, so the bridge stays idle.
//   +clocks=N  finish at clock N, printing a checksum of the core's work
//              (which keeps every part of it live in Verilator)
//   +print     the core prints on its UART (the bench never does; it keeps
//              the UART transmitter from being optimised away)
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module cpu_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module cpu_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer WITH_BRIDGE = 1;
  parameter PATH_FILE = "";

  reg print_enable;
  initial print_enable = $test$plusargs("print");
  wire [31:0] checksum, second_checksum;
  wire design_tx, design_rx, second_tx;
  cpu_core core (
      .clk(clk), .print_enable(print_enable), .checksum(checksum), .tx(design_tx),
      .rx(design_rx));
  cpu_core #(.SEED(32'h7F4A7C15)) second_core (
      .clk(clk), .print_enable(print_enable), .checksum(second_checksum), .tx(second_tx),
      .rx(1'b1));

  generate
    if (WITH_BRIDGE != 0) begin : bridged
      pty_uart #(.CLKS_PER_BIT(16), .PATH_FILE(PATH_FILE)) bridge (
          .clk(clk), .serial_in(design_tx), .serial_out(design_rx));
    end else begin : tied
      assign design_rx = 1'b1;
    end
  endgenerate

  integer clocks, clock = 0;
  initial if (!$value$plusargs("clocks=%d", clocks)) clocks = 0;
  always @(posedge clk) begin
    clock <= clock + 1;
    if (clock + 1 == clocks) begin
      $display("checksums %h %h, tx %b %b", checksum, second_checksum, design_tx, second_tx);
      $finish;
    end
  end
endmodule
