// pty_dpi.vh: the pty channel for testbenches that call it directly, one
// source for both simulators:
//   under Icarus, the $pty_* system tasks   (vvp -M build -m vpi_pty ...)
//   under Verilator, the DPI-C functions         (... $PWD/build/libpty_dpi.a)
//
// Include it inside the module that uses the channel:
//
//   module tb;
//     `include "pty_dpi.vh"               // iverilog/verilator -I<this dir>
//     reg [7:0] b; reg v;
//     initial begin
//       `PTY_INIT("build/tb.pty");        // or `PTY_INIT_DEFAULT
//       `PTY_POLL_READ(b, v);             // never waits; v is 1 with a byte
//       if (v) `PTY_SEND_BYTE(b);
//     end
//   endmodule
//
// Several ptys: each `PTY_OPEN gives a channel of its own, numbered from 1
// (0 when no pty could be opened):
//
//     integer con, dbg;
//     `PTY_OPEN(con, "build/con.pty", "build/con", "console"); // link and label may be ""
//     `PTY_OPEN(dbg, "build/dbg.pty", "", "debug");
//     `PTY_OPEN_TCP(net, "build/net.addr", "", "net", "telnet:5555");
//                                         // a TCP port instead of a pty; its
//                                         // HOST:PORT goes into the file
//     `PTY_POLL_READ_ON(con, b, v);
//     `PTY_SEND_BYTE_ON(dbg, 8'h41);
//     `PTY_POLL_READ_PACED_ON(con, b, v); // for polls while idle: reads the pty
//                                         // at most every 0.25 ms after one that
//                                         // found nothing
//     `PTY_WAIT_HOST_ON(con, 30);         // the only call that waits: until a
//                                         // host opens the slave, 30 s at most
//     ev = `PTY_POLL_EVENT_ON(net);       // the next byte (0..255), or a BREAK's
//                                         // start (256) or end (257) from a TCP
//                                         // client, or its DTR (258 asserted, 259
//                                         // released) or RTS (260, 261), in
//                                         // order; -1 for none
//     lines = `PTY_MODEM_LINES_AT_START;  // DTR (bit 0) and RTS (bit 1) at the
//                                         // start: 1 asserted
//     `PTY_AWAIT_VERDICT_ON(con);         // a run that ends before
//     `PTY_EXIT_STATUS(0);                // `PTY_EXIT_STATUS exits with 1;
//                                         // after it, with its status
`ifdef VERILATOR
  import "DPI-C" function void pty_init(input string path);
  import "DPI-C" function void pty_init_default();
  import "DPI-C" function void pty_poll_read(output byte data, output bit valid);
  import "DPI-C" function void pty_send_byte(input byte value);
  import "DPI-C" function int pty_open(input string path_file, input string link,
                                       input string label);
  import "DPI-C" function int pty_open_tcp(input string path_file, input string link,
                                           input string label, input string tcp);
  import "DPI-C" function void pty_poll_read_on(input int chan, output byte data,
                                                output bit valid);
  import "DPI-C" function void pty_poll_read_paced_on(input int chan, output byte data,
                                                      output bit valid);
  import "DPI-C" function void pty_send_byte_on(input int chan, input byte value);
  import "DPI-C" function void pty_wait_host(input int seconds);
  import "DPI-C" function void pty_wait_host_on(input int chan, input int seconds);
  import "DPI-C" function int pty_can_send();
  import "DPI-C" function int pty_can_send_on(input int chan);
  import "DPI-C" function int pty_transcript_on(input int chan, input string path);
  import "DPI-C" function void pty_exit_status(input int status);
  import "DPI-C" function void pty_await_verdict_on(input int chan);
  import "DPI-C" function int pty_poll_event_on(input int chan);
  import "DPI-C" function int pty_poll_event_paced_on(input int chan);
  import "DPI-C" function void pty_line_format_on(input int chan, input int data_bits,
                                                  input int parity, input int stop_bits);
  import "DPI-C" function void pty_design_ready_on(input int chan, input int ready);
  import "DPI-C" function int pty_modem_lines_at_start();
  import "DPI-C" function int pty_transcript_options_on(input int chan, input int log_time,
                                                        input int log_input);
  import "DPI-C" function void pty_log_time_on(input int chan, input real time_now,
                                               input int unit_exponent, input int clocks);
`endif

`ifndef PTY_DPI_VH
`define PTY_DPI_VH
`ifdef VERILATOR
// The path may be a string literal or a vector filled by $value$plusargs.
// An empty one (all zeros, as +path= leaves it) goes as "": Verilator's
// %0s would make it a space, and the file would be named " ".
`define PTY_INIT(path) pty_init((path) == 0 ? "" : $sformatf("%0s", path))
`define PTY_INIT_DEFAULT pty_init_default()
`define PTY_POLL_READ(data, valid) pty_poll_read(data, valid)
`define PTY_SEND_BYTE(value) pty_send_byte(value)
`define PTY_OPEN(chan, path, link, label) \
  chan = pty_open($sformatf("%0s", path), $sformatf("%0s", link), $sformatf("%0s", label))
`define PTY_OPEN_TCP(chan, path, link, label, tcp) \
  chan = pty_open_tcp($sformatf("%0s", path), $sformatf("%0s", link), $sformatf("%0s", label), \
                      $sformatf("%0s", tcp))
`define PTY_POLL_READ_ON(chan, data, valid) pty_poll_read_on(chan, data, valid)
`define PTY_POLL_READ_PACED_ON(chan, data, valid) pty_poll_read_paced_on(chan, data, valid)
`define PTY_SEND_BYTE_ON(chan, value) pty_send_byte_on(chan, value)
`define PTY_WAIT_HOST(seconds) pty_wait_host(seconds)
`define PTY_WAIT_HOST_ON(chan, seconds) pty_wait_host_on(chan, seconds)
`define PTY_CAN_SEND pty_can_send()
`define PTY_CAN_SEND_ON(chan) pty_can_send_on(chan)
`define PTY_TRANSCRIPT_ON(chan, path) pty_transcript_on(chan, $sformatf("%0s", path))
`define PTY_EXIT_STATUS(status) pty_exit_status(status)
`define PTY_AWAIT_VERDICT_ON(chan) pty_await_verdict_on(chan)
`define PTY_POLL_EVENT_ON(chan) pty_poll_event_on(chan)
`define PTY_POLL_EVENT_PACED_ON(chan) pty_poll_event_paced_on(chan)
`define PTY_LINE_FORMAT_ON(chan, data_bits, parity, stop_bits) \
  pty_line_format_on(chan, data_bits, parity, stop_bits)
`define PTY_DESIGN_READY_ON(chan, ready) pty_design_ready_on(chan, ready)
`define PTY_MODEM_LINES_AT_START pty_modem_lines_at_start()
`define PTY_TRANSCRIPT_OPTIONS_ON(chan, log_time, log_input) \
  pty_transcript_options_on(chan, log_time, log_input)
// Before each byte sent and after each poll that took something, for the
// stamps: vvp reads the time itself.
`define PTY_LOG_TIME_ON(chan) pty_log_time_on(chan, $realtime, $timeunit, 0)
`else
`define PTY_INIT(path) $pty_init(path)
`define PTY_INIT_DEFAULT $pty_init
`define PTY_POLL_READ(data, valid) $pty_poll_read(data, valid)
`define PTY_SEND_BYTE(value) $pty_send_byte(value)
`define PTY_OPEN(chan, path, link, label) chan = $pty_open(path, link, label)
`define PTY_OPEN_TCP(chan, path, link, label, tcp) chan = $pty_open(path, link, label, tcp)
`define PTY_POLL_READ_ON(chan, data, valid) $pty_poll_read_on(chan, data, valid)
`define PTY_POLL_READ_PACED_ON(chan, data, valid) $pty_poll_read_paced_on(chan, data, valid)
`define PTY_SEND_BYTE_ON(chan, value) $pty_send_byte_on(chan, value)
`define PTY_WAIT_HOST(seconds) $pty_wait_host(seconds)
`define PTY_WAIT_HOST_ON(chan, seconds) $pty_wait_host_on(chan, seconds)
`define PTY_CAN_SEND $pty_can_send
`define PTY_CAN_SEND_ON(chan) $pty_can_send_on(chan)
`define PTY_TRANSCRIPT_ON(chan, path) $pty_transcript_on(chan, path)
`define PTY_EXIT_STATUS(status) $pty_exit_status(status)
`define PTY_AWAIT_VERDICT_ON(chan) $pty_await_verdict_on(chan)
`define PTY_POLL_EVENT_ON(chan) $pty_poll_event_on(chan)
`define PTY_POLL_EVENT_PACED_ON(chan) $pty_poll_event_paced_on(chan)
`define PTY_LINE_FORMAT_ON(chan, data_bits, parity, stop_bits) \
  $pty_line_format_on(chan, data_bits, parity, stop_bits)
`define PTY_DESIGN_READY_ON(chan, ready) $pty_design_ready_on(chan, ready)
`define PTY_MODEM_LINES_AT_START $pty_modem_lines_at_start
`define PTY_TRANSCRIPT_OPTIONS_ON(chan, log_time, log_input) \
  $pty_transcript_options_on(chan, log_time, log_input)
`define PTY_LOG_TIME_ON(chan)
`endif
`endif
