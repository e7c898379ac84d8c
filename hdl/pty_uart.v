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
module pty_uart #(
    parameter integer CLKS_PER_BIT = 16,  // clock cycles per UART bit
    parameter PATH_FILE = ""              // slave-path file; "" means the module's default
) (
    input  wire clk,
    input  wire serial_in,  // connect the design's TX pin: frames it sends go to the host
    output wire serial_out  // connect the design's RX pin: bytes from the host; idles high
);
  localparam integer CLKS_PER_CHAR = 10 * CLKS_PER_BIT;
  localparam integer HALF_BIT = CLKS_PER_BIT / 2;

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
  reg        tx_busy = 1'b0;
  reg  [9:0] tx_frame;  // stop bit, data bits, start bit; sent from bit 0
  reg  [3:0] tx_bit;
  integer    tx_clocks = 0;
  integer    idle_clocks = 0;
  reg  [7:0] host_byte;
  reg        host_valid;

  assign serial_out = tx_line;

  // Takes the next host byte, if there is one, and starts its frame.
  task start_next_frame;
    begin
      $pty_poll_read(host_byte, host_valid);
      if (host_valid) begin
        tx_frame  = {1'b1, host_byte, 1'b0};
        tx_bit    = 0;
        tx_clocks = 0;
        tx_busy   = 1'b1;
        tx_line  <= 1'b0;
      end
    end
  endtask

  always @(posedge clk) begin
    if (tx_busy) begin
      tx_clocks = tx_clocks + 1;
      if (tx_clocks == CLKS_PER_BIT) begin
        tx_clocks = 0;
        if (tx_bit == 9) begin
          // Stop bit done: the next byte, if waiting, follows at once.
          tx_busy = 1'b0;
          idle_clocks = 0;
          start_next_frame;
        end else begin
          tx_bit = tx_bit + 1;
          tx_line <= tx_frame[tx_bit];
        end
      end
    end else begin
      idle_clocks = idle_clocks + 1;
      if (idle_clocks >= CLKS_PER_CHAR) begin
        idle_clocks = 0;
        start_next_frame;
      end
    end
  end

  // ---- design -> host: receive on serial_in ------------------------------
  reg        rx_busy = 1'b0;
  reg        rx_last = 1'b1;  // serial_in at the previous clock
  reg  [3:0] rx_bit;
  reg  [7:0] rx_data;
  integer    rx_clocks;

  always @(posedge clk) begin
    if (!rx_busy) begin
      if (rx_last && !serial_in) begin  // falling edge: a start bit begins
        rx_busy   = 1'b1;
        rx_bit    = 0;
        rx_clocks = 0;
      end
    end else begin
      rx_clocks = rx_clocks + 1;
      if (rx_clocks == (rx_bit == 0 ? HALF_BIT : CLKS_PER_BIT)) begin
        rx_clocks = 0;
        if (rx_bit == 0) begin
          // A start bit that is high again by its middle was a glitch.
          if (serial_in) rx_busy = 1'b0;
          else rx_bit = 1;
        end else if (rx_bit <= 8) begin
          rx_data = {serial_in, rx_data[7:1]};
          rx_bit  = rx_bit + 1;
        end else begin
          // Back to idle at the middle of the stop bit, so that a sender
          // whose next start bit comes a little early is still in step.
          rx_busy = 1'b0;
          if (serial_in) $pty_send_byte(rx_data);
          else
            $display("pty_uart %m: framing error at time %0t: stop bit low, byte 8'h%02h dropped",
                     $time, rx_data);
        end
      end
    end
    rx_last = serial_in;
  end
endmodule
