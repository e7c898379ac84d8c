// The UART example as the top of a cocotb test (test_uart.py): the upcase
// design and the bridge, with the clock from cocotb. A line the design
// prints that holds PASS or FAIL is the bridge's verdict, which cocotb
// reads from bridge.verdict; the run is cocotb's to end.
`timescale 1ns / 1ns
module uart_cocotb #(
    parameter integer CLKS_PER_BIT = 16,
    parameter PATH_FILE = "uart_cocotb.pty"
) (
    input wire clk,
    output wire design_tx,  // for cocotb to watch
    output wire design_rx,
    output wire eot  // the design took a Ctrl-D: cocotb ends the run, if it will
);

  upcase #(.CLKS_PER_BIT(CLKS_PER_BIT)) dut (
      .clk(clk), .rx(design_rx), .tx(design_tx), .eot(eot));

  pty_uart #(.CLKS_PER_BIT(CLKS_PER_BIT), .PATH_FILE(PATH_FILE), .PASS_TEXT("PASS"),
             .FAIL_TEXT("FAIL")) bridge (
      .clk(clk), .serial_in(design_tx), .serial_out(design_rx));
endmodule
