// Echo over the pty: every byte that the host sends comes straight back.
// One source for Icarus and Verilator, through hdl/pty_dpi.vh.
//
//   +path=FILE  slave-path file (default: the module's own)
//   +bytes=N    echo N bytes, then finish at the next byte the host sends;
//               without it, finish when the host sends Ctrl-D (0x04)
`timescale 1ns / 1ns
module echo_tb;
  `include "pty_dpi.vh"

  reg [7:0] rx_byte;
  reg rx_valid;
  reg [8*256:1] path_file;
  integer limit, count;

  initial begin
    if ($value$plusargs("path=%s", path_file)) `PTY_INIT(path_file);
    else `PTY_INIT_DEFAULT;
    if (!$value$plusargs("bytes=%d", limit)) limit = 0;
    count = 0;
    forever begin
      #10 `PTY_POLL_READ(rx_byte, rx_valid);
      // Under Verilator the rest of the block runs after $finish: the
      // last byte must not be echoed, so $finish comes in an else of its own.
      if (rx_valid && (limit == 0 ? rx_byte == 8'h04 : count == limit)) begin
        $display("echo_tb: finished after echoing %0d bytes", count);
        $finish;
      end else if (rx_valid) begin
        `PTY_SEND_BYTE(rx_byte);
        count = count + 1;
      end
    end
  end
endmodule
