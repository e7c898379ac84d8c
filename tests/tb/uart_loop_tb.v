// The bridge in front of a design whose own UART answers every byte
// unchanged, a BREAK with "!" and, with +MODEM, a change of the host's DTR
// or RTS with "D", "d", "R" or "r" (see break_echo.v), possibly at a bit
// timing of its own. With WITH_BRIDGE = 0 the
// design's RX is tied high instead, as a yardstick for the bridge's cost.
//   +clocks=N          finish after N clocks; without it, run until killed
//   +design_half_ps=N  half period of the design's clock in ps (default 5000,
//                      the bridge's): sets the design's bit timing at run time
//                      (not with CLOCK_FROM_MAIN, where the design has the
//                      bridge's clock)
//   +REARM             the design's receiver looks for a start bit at once
//                      after a low stop bit, inside a BREAK (see break_echo.v)
//   +MODEM             the design answers changes of DTR and RTS
`timescale 1ns / 1ps
`ifdef CLOCK_FROM_MAIN
module uart_loop_tb (input wire clk);  // toggled by tests/classic_main.cpp
`else
module uart_loop_tb;
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
`endif
  parameter integer CLKS_PER_BIT = 16;
  parameter integer DESIGN_CLKS_PER_BIT = CLKS_PER_BIT;
  parameter WITH_BRIDGE = 1;
  parameter PATH_FILE = "";
  parameter TCP = "";  // the bridge's TCP: "" a pty


`ifdef CLOCK_FROM_MAIN
  wire design_clk = clk;  // +design_half_ps needs delays: the bridge's clock
`else
  reg design_clk = 1'b0;
  integer design_half_ps;
  initial begin
    if (!$value$plusargs("design_half_ps=%d", design_half_ps)) design_half_ps = 5000;
    forever #(design_half_ps / 1000.0) design_clk = ~design_clk;
  end
`endif

  wire design_tx, design_rx, host_dtr_n, host_rts_n;

  break_echo #(.CLKS_PER_BIT(DESIGN_CLKS_PER_BIT)) dut (
      .clk(design_clk), .rx(design_rx), .tx(design_tx), .dtr_n(host_dtr_n), .rts_n(host_rts_n));

  generate
    if (WITH_BRIDGE) begin : bridged
      pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .TCP(TCP)) bridge (
          .clk(clk), .serial_in(design_tx), .serial_out(design_rx), .host_dtr_n(host_dtr_n),
          .host_rts_n(host_rts_n));
    end else begin : tied
      assign design_rx = 1'b1;
      assign host_dtr_n = 1'b1;
      assign host_rts_n = 1'b1;
    end
  endgenerate

  // +clocks=N: finish at clock N.
  integer clocks, clock = 0;
  initial if (!$value$plusargs("clocks=%d", clocks)) clocks = 0;
  always @(posedge clk) begin
    clock <= clock + 1;
    if (clock + 1 == clocks) $finish;
  end
endmodule
