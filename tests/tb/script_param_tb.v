// A bridge whose host is the script its SCRIPT parameter names
// (param.script in the folder the run starts in), its serial_out wired
// back to its serial_in: whatever the script sends comes back as the
// design's output.
`timescale 1ns / 1ps
module script_param_tb;
  parameter SCRIPT = "param.script";
  reg clk = 1'b0;
  initial forever #5 clk = ~clk;
  wire line;
  pty_uart #(.CLKS_PER_BIT(8), .SCRIPT(SCRIPT)) bridge (
      .clk(clk), .serial_in(line), .serial_out(line));
endmodule
