// pty_uart: connects a design's UART pins to a host pseudo-terminal
// through the vpi_pty module (load it with: vvp -M <dir> -m vpi_pty ...).
//
// Frames are 8 data bits, no parity, 1 stop bit, least significant bit
// first, idle high, CLKS_PER_BIT clocks per bit (4 or more).
//
//   serial_in   the design's TX pin. Each bit is sampled in its middle,
//               timed from the falling edge of the start bit; every good
//               byte goes to the host. A frame whose stop bit is low is a
//               framing error: the byte is dropped with one warning.
//   serial_out  the design's RX pin. Bytes from the host go out back to
//               back at the line rate. While idle the bridge looks for host
//               bytes once per character time (10 bits), not every clock,
//               so it costs far less than one system call per clock.
//
// Both directions are written as processes that wait for what they need
// (an edge of serial_in, a number of clocks) rather than as logic that
// runs at every clock: an idle receiver costs the simulator nothing.
module pty_uart #(
    parameter integer CLKS_PER_BIT = 16,  // clock cycles per UART bit
    parameter PATH_FILE = ""              // slave-path file; "" means the module's default
) (
    input  wire clk,
    input  wire serial_in,  // connect the design's TX pin: frames it sends go to the host
    output wire serial_out  // connect the design's RX pin: bytes from the host; idles high
);
  localparam integer CLKS_PER_CHAR = 10 * CLKS_PER_BIT;
  // The start bit is first seen at the clock after its falling edge; its
  // middle is half a bit after that.
  localparam integer TO_MIDDLE_OF_START = CLKS_PER_BIT / 2 + 1;

  initial begin
    if (CLKS_PER_BIT < 4) begin
      $display("pty_uart %m: CLKS_PER_BIT must be 4 or more, not %0d", CLKS_PER_BIT);
      $finish;
    end
    if (PATH_FILE == "") $pty_init;
    else $pty_init(PATH_FILE);
  end

  // ---- host -> design: transmit on serial_out ----------------------------
  reg        tx_line = 1'b1;
  reg  [7:0] host_byte;
  reg        host_valid;
  integer    tx_i;

  assign serial_out = tx_line;

  initial begin
    host_valid = 1'b0;
    forever begin
      // Idle: look at the pty once per character time.
      if (!host_valid) repeat (CLKS_PER_CHAR) @(posedge clk);
      else @(posedge clk);
      $pty_poll_read(host_byte, host_valid);
      if (host_valid) begin
        tx_line <= 1'b0;
        for (tx_i = 0; tx_i < 8; tx_i = tx_i + 1) begin
          repeat (CLKS_PER_BIT) @(posedge clk);
          tx_line <= host_byte[tx_i];
        end
        repeat (CLKS_PER_BIT) @(posedge clk);
        tx_line <= 1'b1;
        // Up to the last clock of the stop bit; a waiting byte's start bit
        // follows at the next clock, back to back.
        repeat (CLKS_PER_BIT - 1) @(posedge clk);
      end
    end
  end

  // ---- design -> host: receive on serial_in ------------------------------
  reg  [7:0] rx_data;
  integer    rx_i;

  initial forever begin
    @(negedge serial_in);
    repeat (TO_MIDDLE_OF_START) @(posedge clk);
    // A start bit that is high again by its middle was a glitch.
    if (serial_in === 1'b0) begin
      for (rx_i = 0; rx_i < 8; rx_i = rx_i + 1) begin
        repeat (CLKS_PER_BIT) @(posedge clk);
        rx_data[rx_i] = serial_in;
      end
      repeat (CLKS_PER_BIT) @(posedge clk);
      // Back to waiting at the middle of the stop bit, so that a sender whose
      // next start bit comes a little early is still caught.
      if (serial_in) $pty_send_byte(rx_data);
      else
        $display("pty_uart %m: framing error at time %0t: stop bit low, byte 8'h%02h dropped",
                 $time, rx_data);
    end
  end
endmodule
