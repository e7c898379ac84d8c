// pty_uart: connects a design's UART pins to a host pseudo-terminal.
//
// Each instance opens a pty of its own: a design with several UARTs gets
// one bridge per UART, each with its own slave device, slave-path file,
// link, transcript and console mirror. The console names each pty with
// the instance that owns it:
//   [VPI_PTY] Opened PTY: slave=/dev/pts/5 for tb.soc.uart1
//
// With Icarus, load the module:  vvp -M <dir> -m vpi_pty ...
// With Verilator, link the DPI library:
//   $ verilator --binary --timing <design files> hdl/pty_uart.v $PWD/build/libpty_dpi.a
//   (the library by an absolute path: Verilator links from inside obj_dir)
// or, without --timing, from a C++ main of your own that toggles clk:
//   $ verilator --cc --exe --build main.cpp <design files> hdl/pty_uart.v $PWD/build/libpty_dpi.a
//
// Where the host finds the pty:
//   PATH_FILE  file that receives the slave's path and a newline. "" (the
//              default) means the module's default file; a second channel
//              that asks for it writes that name followed by "." and its
//              channel number instead, and the console says so.
//   LINK       a symlink to the slave (e.g. "build/uart0", for `picocom
//              build/uart0`). One already there is replaced; at exit it is
//              removed if it still points to this run's pty. "" (the
//              default): none.
//   TCP        "" (the default): a pty. Otherwise "[telnet:][HOST:]PORT":
//              the channel listens on that TCP port instead, for one client
//              at a time, and writes "HOST:PORT" into PATH_FILE (HOST
//              127.0.0.1 unless given; PORT 0: any free port; "telnet:"
//              for telnet clients, PuTTY and RFC 2217 clients (pyserial's
//              rfc2217://, labgrid), "rfc2217:" the same; ",takeover" at
//              the end: a new client takes over from the one there). The
//              environment variable VPI_PTY_TCP, in the same form, does the
//              same at run time for every channel whose TCP is "". A value
//              that cannot be served ends the run at the start with exit
//              status 1.
//
//   SCRIPT     "" (the default): a host program. Otherwise a script that
//              plays the host in simulation time, with no other process
//              (expect, send, break, wait...: see docs/scripts.md); its verdict
//              ends the run. The plusarg +vpi_pty_script=[NAME=]FILE, or
//              the environment variable VPI_PTY_SCRIPT, names one at run
//              time, over this.
//
// Frames: a start bit, DATA_BITS data bits (5 to 8, default 8) least
// significant first, a parity bit unless PARITY is "none" ("even", "odd",
// "mark" or "space"), and STOP_BITS stop bits (1 or 2, default 1); idle
// high; CLKS_PER_BIT clocks per bit (4 to 100000000). Both directions use
// the format; a character time is (1 + DATA_BITS + parity + STOP_BITS) *
// CLKS_PER_BIT clocks. Any other value stops the run at once with an error
// and exit status 1, before any bridge opens its pty: each bridge opens
// its pty at its first clock.
//
//   serial_in   the design's TX pin. The bridge waits for the falling edge
//               of a start bit, then samples the line CLKS_PER_BIT/2 clocks
//               later and every CLKS_PER_BIT clocks after that: for a TX
//               that changes at rising clock edges, clock CLKS_PER_BIT/2 of
//               each bit's CLKS_PER_BIT, its middle (clock 2 of 4, 8 of 16).
//               A start bit that is high again by then was a glitch and is
//               ignored. Every good byte goes to the host. A frame whose
//               first stop bit is low (framing error) or whose parity bit
//               is wrong (parity error) is dropped with one warning naming
//               the simulation time.
//   serial_out  the design's RX pin. Bytes from the host go out back to
//               back at the line rate, start bit to start bit exactly one
//               character time; the low DATA_BITS bits of each byte go on
//               the line. While idle the bridge looks for host bytes once
//               per character time; after a look that found nothing, the
//               channel reads the pty again only a quarter of a millisecond
//               (of wall time) later, so a fast simulation makes at most
//               4000 reads a second. A host's byte reaches the design within
//               about that and a character time. The line stays idle for a
//               whole character time after the first clock (after the wait
//               of WAIT_FOR_HOST, if any) before the first frame, so that
//               bytes a host typed at once do not go out during a reset; a
//               design that needs longer holds rts_n high until it is ready.
//               A BREAK from a TCP client (telnet's BRK, RFC 2217's
//               SET-CONTROL) holds the line low from a frame boundary for
//               two character times, and as long as the client holds it,
//               then high for a whole character time before the next frame,
//               so that a receiver which started a frame inside the BREAK
//               ends it before the next byte; it keeps its place among the
//               bytes. The console counts BREAKs at exit. A pty cannot
//               carry a BREAK.
//
// Flow control (both optional: leave them unconnected for none):
//   rts_n       the design's RTS_N. While it is high the bridge starts no
//               new byte toward the design and takes nothing from the pty,
//               so the host's writes wait in the kernel and a paste loses
//               nothing; a byte already started finishes. Low, or
//               unconnected, bytes flow. An RFC 2217 client sees it as
//               its CTS.
//   cts_n       to the design's CTS_N. High while the host side cannot take
//               another byte (no host reads and the pty is full), so that a
//               design that honours it pauses instead of having its bytes
//               dropped; low otherwise. Looked at right after each byte goes
//               to the host, and once per character time while high.
//
// The host's modem lines (optional outputs: leave them unconnected if the
// design has no use for them):
//   host_dtr_n  the host's DTR, as a USB-serial adapter's DTR# pin: low while
//   host_rts_n  the client asserts it (RFC 2217's SET-CONTROL 8 and 11;
//               pyserial and labgrid assert both as they open the port),
//               high otherwise: with a pty host, while no client is
//               connected, and once a client leaves (a closed port drops
//               them, as Linux does at the last close). A change takes
//               effect in its place among the host's bytes and BREAKs.
//               The environment variables VPI_PTY_DTR=1 and VPI_PTY_RTS=1
//               (set by vpi_pty_board for a client that holds them) start
//               them low from time 0, with no edge. While rts_n is high,
//               changes wait with the bytes. Unrelated to rts_n and cts_n.
//
// A transcript of what the design printed:
//   LOG_FILE        file that receives, byte for byte, every good byte the
//                   design sent on serial_in: what a terminal would have
//                   shown, including bytes sent while no host was attached.
//                   Written by the channel as each byte is sent, so
//                   `tail -f` follows it and a run ended by a signal loses
//                   none of it; a file that cannot be opened or written is
//                   said on the console with the reason. Host bytes are not
//                   recorded, unless LOG_INPUT is 1. "" (the default): no file.
//   LOG_TIME        1 starts each line of the transcript and of the console
//                   mirror with the simulation time at which the bridge took
//                   the line's first byte (the clock edge in the middle of
//                   its stop bit), in the largest unit in which it is 1 or
//                   more: "[   1.234567 ms] Booting...". Under a C++ main that
//                   never advances time, the bridge's clock count instead:
//                   "[clk 123456] ", said once. The environment variable
//                   VPI_PTY_LOG_TIME=1 does the same for every bridge of a
//                   run. 0 (the default): the transcript is the bytes alone.
//   LOG_INPUT       1 also writes what the host sent into the transcript, in
//                   time order with the design's lines: each piece (a burst,
//                   up to a line end) on a line of its own after "> " (and
//                   the stamp), unprintable bytes as "\x03", a backslash as
//                   "\\", a BREAK as "> \BREAK"; a line the design had not
//                   ended yet ends there. 0 (the default): off.
//   LOG_TO_CONSOLE  1 mirrors the design's output to the simulator console,
//                   one "[<instance>] <text>" line per line the design
//                   printed (a carriage return before the newline is
//                   dropped; a last line without a newline is not shown).
//                   0 (the default): off.
//
// In CI and at the keyboard:
//   WAIT_FOR_HOST   seconds to hold the simulation at its second clock, until
//                   a host program opens the slave; then a tenth of a
//                   second more for the host to settle (pyserial clears the
//                   pty as it opens). Every bridge has opened and published
//                   its pty by then, and the seconds count from that
//                   opening, so several bridges wait no longer in all than
//                   the longest alone. After a timeout the run goes on.
//                   0 (the default): never wait.
//   PASS_TEXT       when a line the design prints (up to its newline)
//   FAIL_TEXT       holds this text, the bridge ends the run: PASS_TEXT with
//                   exit status 0, FAIL_TEXT with 1 (FAIL_TEXT wins when a
//                   line holds both). The line reaches the host, the
//                   transcript and the console mirror first, and the console
//                   says which text ended the run. At most 64 characters;
//                   "" (the default): off. With a PASS_TEXT, a run that
//                   ends without a verdict (a testbench's $finish, a
//                   stopped clock) exits with status 1 and says so; one
//                   ended by a signal exits as killed by it (130 for
//                   Ctrl-C, 143 for kill). Where a framework owns the run
//                   (under cocotb, or with VPI_PTY_VERDICT=report), a
//                   verdict ends nothing: it is said and set in the
//                   bridge's `verdict` (0 passed, 1 failed) for the test to
//                   read, and the exit status stays the framework's.
`ifdef VERILATOR
// rts_n and cts_n are optional: an instance that leaves them unconnected
// builds, and lints under -Wall, as one from before they existed.
`verilator_config
lint_off -rule PINMISSING -file "*" -match "*missing pin: 'rts_n'"
lint_off -rule PINMISSING -file "*" -match "*missing pin: 'cts_n'"
lint_off -rule PINMISSING -file "*" -match "*missing pin: 'host_dtr_n'"
lint_off -rule PINMISSING -file "*" -match "*missing pin: 'host_rts_n'"
`verilog
`endif
// ---- the library's calls, under each simulator ---------------------------
// One macro per call: under Verilator the module calls the DPI library
// through $c (see the module's first lines), under vvp through the VPI
// module's system tasks. Undefined at the end of this file.
`ifdef VERILATOR
`define PTY_UART_TIME_UNIT $timeunit
`define PTY_UART_MODEM_LINES 2'($c32("pty_modem_lines_at_start()"))
`define PTY_UART_SCRIPTED(chan) $c32("pty_scripted_on(", chan, ")")
`define PTY_UART_TRANSCRIPT_OPTIONS(chan, stamps, input) \
  $c32("pty_transcript_options_on(", chan, ", ", stamps, ", ", input, ")")
`define PTY_UART_LINE_FORMAT(chan, bits, parity, stop) \
  $c("pty_line_format_on(", chan, ", ", bits, ", ", parity, ", ", stop, ");")
`define PTY_UART_DESIGN_READY(chan, ready) $c("pty_design_ready_on(", chan, ", ", ready, ");")
`define PTY_UART_WAIT_HOST(chan, seconds) \
  $c("pty_wait_host_since_open_on(", chan, ", ", seconds, ");")
`define PTY_UART_CAN_SEND(chan) $c32("pty_can_send_on(", chan, ")")
`define PTY_UART_POLL(chan) $c32("pty_bridge_poll(", chan, ")")
`define PTY_UART_SEND(chan, value) $c32("pty_bridge_send_on(", chan, ", ", value, ")")
// The time, for the channel's stamps and a script: Verilator's library
// cannot ask the simulator for it.
`define PTY_UART_GIVE_TIME(chan, clocks) \
  begin \
    now_time = $realtime; \
    $c("pty_log_time_on(", chan, ", ", now_time, ", ", time_unit, ", ", clocks, ");"); \
  end
// The time for the stamps, when `wanted`.
`define PTY_UART_LOG_TIME(wanted, chan, clocks) if (wanted) `PTY_UART_GIVE_TIME(chan, clocks)
`else
`define PTY_UART_TIME_UNIT $pty_time_unit
`define PTY_UART_MODEM_LINES ($pty_modem_lines_at_start & 3)
`define PTY_UART_SCRIPTED(chan) $pty_scripted_on(chan)
`define PTY_UART_TRANSCRIPT_OPTIONS(chan, stamps, input) \
  $pty_transcript_options_on(chan, stamps, input)
`define PTY_UART_LINE_FORMAT(chan, bits, parity, stop) \
  $pty_line_format_on(chan, bits, parity, stop)
`define PTY_UART_DESIGN_READY(chan, ready) $pty_design_ready_on(chan, ready)
`define PTY_UART_WAIT_HOST(chan, seconds) $pty_wait_host_since_open_on(chan, seconds)
`define PTY_UART_CAN_SEND(chan) $pty_can_send_on(chan)
`define PTY_UART_POLL(chan) $pty_poll_event_paced_on(chan)
`define PTY_UART_SEND(chan, value) $pty_bridge_send_on(chan, value)
`define PTY_UART_GIVE_TIME(chan, clocks) \
  begin \
    $pty_log_time_on(chan, $realtime, time_unit, clocks); \
  end
// The VPI module reads the time for the stamps itself: nothing to work out.
`define PTY_UART_LOG_TIME(wanted, chan, clocks)
`endif

module pty_uart #(
    parameter integer CLKS_PER_BIT = 16,  // clock cycles per UART bit
    parameter integer DATA_BITS = 8,      // 5 to 8
    parameter PARITY = "none",            // "none", "even", "odd", "mark" or "space"
    parameter integer STOP_BITS = 1,      // 1 or 2
    parameter PATH_FILE = "",             // slave-path file; "" means the module's default
    parameter LINK = "",                  // symlink to the slave, made at the start; "" means none
    parameter LOG_FILE = "",              // transcript of the design's output; "" means none
    parameter integer LOG_TO_CONSOLE = 0, // 1: mirror the design's output lines to the console
    parameter integer LOG_TIME = 0,       // 1: stamp each logged line with the simulation time
    parameter integer LOG_INPUT = 0,      // 1: the transcript logs what the host sent too
    parameter integer WAIT_FOR_HOST = 0,  // seconds to hold the start for a host; 0: never wait
    parameter PASS_TEXT = "",             // a line holding it ends the run, exit status 0
    parameter FAIL_TEXT = "",             // a line holding it ends the run, exit status 1
    parameter TCP = "",                   // "[telnet:][HOST:]PORT[,takeover]": TCP, not a pty
    parameter SCRIPT = ""                 // a script that plays the host; "" means none
) (
    input  wire clk,
    input  wire serial_in,  // connect the design's TX pin: frames it sends go to the host
    output wire serial_out, // connect the design's RX pin: bytes from the host; idles high
    input  wire rts_n,      // the design's RTS_N: high holds the host's bytes back; unconnected: flow
    output wire cts_n,      // to the design's CTS_N: high while the host side cannot take a byte
    output wire host_dtr_n, // the host's DTR#, as a USB-serial adapter's pin: low while asserted
    output wire host_rts_n  // the host's RTS#: low while asserted
);
`ifdef VERILATOR
  // Under Verilator the clocked block calls the library through $c, not
  // DPI imports: a DPI call anywhere in a clocked block keeps Verilator 5
  // from making the design's own per-clock values locals of the function
  // it generates, so a design whose bridge sits idle would pay at every
  // clock for values it computes and stores. The strings go to the library
  // once, at the start, through the one DPI import.
`systemc_imp_header
extern "C" int pty_bridge_open(int request);
extern "C" int pty_bridge_has_transcript(int request);
extern "C" int pty_bridge_poll(int chan);
extern "C" int pty_bridge_send_on(int chan, char value);
extern "C" int pty_can_send_on(int chan);
extern "C" void pty_wait_host_since_open_on(int chan, int seconds);
extern "C" void pty_exit_status(int status);
extern "C" void pty_line_format_on(int chan, int data_bits, int parity, int stop_bits);
extern "C" void pty_design_ready_on(int chan, int ready);
extern "C" int pty_transcript_options_on(int chan, int log_time, int log_input);
extern "C" void pty_log_time_on(int chan, double time, int unit_exponent, int clocks);
extern "C" int pty_modem_lines_at_start();
extern "C" int pty_scripted_on(int chan);
`verilog
  import "DPI-C" function int pty_bridge_request(input string path_file, input string link,
                                                 input string label, input string tcp,
                                                 input string log_file);
  import "DPI-C" function void pty_bridge_script(input int request, input string script);
  import "DPI-C" function void pty_bridge_console(input int request, input int mirror,
                                                  input string pass_text,
                                                  input string fail_text);
  integer request = -1;        // this bridge's strings in the library
`endif

  // The largest CLKS_PER_BIT whose character time still fits an integer.
  localparam integer CLKS_PER_BIT_MAX = 100000000;
  // The frame, checked and worked out at the start (see the initial block
  // below). Nothing runs on it before `ready`.
  integer bit_clks = 4;         // CLKS_PER_BIT
  integer data_length = 8;      // DATA_BITS
  integer parity_kind = 0;      // 0 none, 1 even, 2 odd, 3 mark, 4 space
  integer stop_length = 1;      // STOP_BITS
  integer clks_per_char = 40;   // clocks from one start bit to the next
  reg [8*8-1:0] parity_name;
  localparam integer TEXT_MAX = 64;   // longest PASS_TEXT or FAIL_TEXT

  reg has_transcript = 1'b0;
  reg scripted = 1'b0;            // a script plays the host: it gets the time before each poll
  reg log_time_on = 1'b0;         // stamps: LOG_TIME or VPI_PTY_LOG_TIME=1
  reg send_time_wanted = 1'b0;    // the channel stamps the design's lines: it wants the time
`ifdef VERILATOR
  real now_time;                  // the time for the channel's stamps
`endif
  integer chan = 0;               // this bridge's pty channel; 0: none
  // The line's verdict where a framework owns the run (cocotb, or
  // VPI_PTY_VERDICT=report): -1 until a verdict line or the script gives
  // one, then 0 passed or 1 failed (the last given), and the run goes on.
  // For a Python test bench to read, not for the design:
  /* verilator lint_off UNUSEDSIGNAL */
  integer verdict = -1;
  /* verilator lint_on UNUSEDSIGNAL */
  reg [1:0] modem_lines = 0;      // DTR (bit 0) and RTS (bit 1) asserted at the start
  reg dtr_line = 1'b1, rts_line = 1'b1;  // host_dtr_n and host_rts_n
  reg ready = 1'b0;               // set once the pty is open, at the first clock
  reg [8*256-1:0] instance_name;  // %m inside a task would name the task
  reg [8*TEXT_MAX+7:0] pass_text = 0, fail_text = 0;  // one byte more, to catch a long text
  integer pass_length = 0, fail_length = 0;
  reg [8*128-1:0] setting_error = 0;  // why the parameters cannot be used; 0: they can

  // Times in messages carry their unit, whatever `timescale this file is
  // compiled under: $realtime counts in this module's unit, 10**time_unit s.
  integer time_unit = -9;

  // Only serial_out and cts_n, which the design reads, change by
  // non-blocking assignment, so that a design sampling at the same clock
  // edge sees them as they were before it. The bridge's own counters and
  // states, which nothing else reads, change at once: Verilator would
  // otherwise copy each of them, the transcript's wide line buffers
  // included, at every clock.
  /* verilator lint_off BLKSEQ */

  // The time of a warning or a stamp, with its unit: time_value and
  // time_unit_name are set by take_time, time_text by take_time_text.
  // Module variables, not locals, since Verilator would clear locals at
  // every clock of the block that calls it.
  reg [8*32-1:0] time_text;
  real time_value;
  integer time_exponent;
  reg [8*2-1:0] time_unit_name;

  // $realtime in the largest unit (s, ms, us, ns, ps or fs) in which it is
  // 1 or more; 0 in this module's unit rounded down to a power of 1000.
  task take_time;
    begin
      time_exponent = time_unit;
      time_value = $realtime;
      while (time_exponent % 3 != 0) begin
        time_exponent = time_exponent - 1;
        time_value = time_value * 10.0;
      end
      while (time_value >= 1000.0 && time_exponent < 0) begin
        time_exponent = time_exponent + 3;
        time_value = time_value / 1000.0;
      end
      while (time_value != 0.0 && time_value < 1.0 && time_exponent > -15) begin
        time_exponent = time_exponent - 3;
        time_value = time_value * 1000.0;
      end
      case (time_exponent)
        0: time_unit_name = "s";
        -3: time_unit_name = "ms";
        -6: time_unit_name = "us";
        -9: time_unit_name = "ns";
        -12: time_unit_name = "ps";
        default: time_unit_name = "fs";
      endcase
    end
  endtask

  // take_time, as a warning shows it: "1.205 us", "40 ns".
  task take_time_text;
    begin
      take_time;
      if (time_value - $floor(time_value + 0.5) < 1.0e-6 &&
          $floor(time_value + 0.5) - time_value < 1.0e-6)
        $sformat(time_text, "%0.0f %0s", time_value, time_unit_name);
      else $sformat(time_text, "%0.3f %0s", time_value, time_unit_name);
    end
  endtask

  // The number of characters in `text`, a string right-aligned in zeros.
  function integer text_length(input [8*TEXT_MAX+7:0] text);
    integer i;
    begin
      text_length = 0;
      for (i = 0; i <= TEXT_MAX; i = i + 1)
        if (text[8*i+:8] != 0) text_length = i + 1;
    end
  endfunction

  initial begin
    $sformat(instance_name, "%m");
    time_unit = `PTY_UART_TIME_UNIT;
    // Written so that an x (CLK_HZ / BAUD with BAUD 0) fails too: a
    // condition that is x takes the else branch.
    if (CLKS_PER_BIT >= 4 && CLKS_PER_BIT <= CLKS_PER_BIT_MAX) begin
    end else begin
      $sformat(setting_error, "CLKS_PER_BIT must be a number from 4 to %0d, not %0d",
               CLKS_PER_BIT_MAX, CLKS_PER_BIT);
    end
    if (DATA_BITS >= 5 && DATA_BITS <= 8) begin
    end else begin
      $sformat(setting_error, "DATA_BITS must be 5, 6, 7 or 8, not %0d", DATA_BITS);
    end
    $sformat(parity_name, "%0s", PARITY);
    if (parity_name == {32'h0, "none"}) parity_kind = 0;
    else if (parity_name == {32'h0, "even"}) parity_kind = 1;
    else if (parity_name == {40'h0, "odd"}) parity_kind = 2;
    else if (parity_name == {32'h0, "mark"}) parity_kind = 3;
    else if (parity_name == {24'h0, "space"}) parity_kind = 4;
    else
      $sformat(setting_error,
               "PARITY must be \"none\", \"even\", \"odd\", \"mark\" or \"space\", not \"%0s\"",
               PARITY);
    if (STOP_BITS == 1 || STOP_BITS == 2) begin
    end else begin
      $sformat(setting_error, "STOP_BITS must be 1 or 2, not %0d", STOP_BITS);
    end
    if (LOG_TIME == 0 || LOG_TIME == 1) begin
    end else begin
      $sformat(setting_error, "LOG_TIME must be 0 or 1, not %0d", LOG_TIME);
    end
    if (LOG_INPUT == 0 || LOG_INPUT == 1) begin
    end else begin
      $sformat(setting_error, "LOG_INPUT must be 0 or 1, not %0d", LOG_INPUT);
    end
    $sformat(pass_text, "%0s", PASS_TEXT);
    $sformat(fail_text, "%0s", FAIL_TEXT);
    pass_length = text_length(pass_text);
    fail_length = text_length(fail_text);
    if (pass_length > TEXT_MAX)
      $sformat(setting_error, "PASS_TEXT has %0d characters; it may have %0d at most",
               $bits(PASS_TEXT) / 8, TEXT_MAX);
    if (fail_length > TEXT_MAX)
      $sformat(setting_error, "FAIL_TEXT has %0d characters; it may have %0d at most",
               $bits(FAIL_TEXT) / 8, TEXT_MAX);

    if (setting_error != 0) begin
      // A bad setting stops the run at once, with exit status 1 and no pty.
`ifdef VERILATOR
      // $fatal would abort the model: finish with the status instead.
      $display("%%Error: pty_uart %0s: %0s", instance_name, setting_error);
      $c("pty_exit_status(1);");
      $finish;
`else
      $fatal(1, "pty_uart %0s: %0s", instance_name, setting_error);
`endif
    end else begin
      bit_clks = CLKS_PER_BIT;
      data_length = DATA_BITS;
      stop_length = STOP_BITS;
      clks_per_char = (1 + DATA_BITS + (parity_kind != 0 ? 1 : 0) + STOP_BITS) * CLKS_PER_BIT;
      // DTR and RTS as a console server's client holds them when the run
      // starts: a board powered up with its adapter attached sees no edge.
      modem_lines = `PTY_UART_MODEM_LINES;
      dtr_line = !modem_lines[0];
      rts_line = !modem_lines[1];
`ifdef VERILATOR
      request = pty_bridge_request($sformatf("%0s", PATH_FILE), $sformatf("%0s", LINK),
                                   $sformatf("%0s", instance_name), $sformatf("%0s", TCP),
                                   $sformatf("%0s", LOG_FILE));
      // The script, checked here with the one the run names: a bad one
      // ends the run before any bridge opens.
      pty_bridge_script(request, $sformatf("%0s", SCRIPT));
      // The console mirror and the verdict texts: the channel does the
      // line's work.
      pty_bridge_console(request, LOG_TO_CONSOLE, $sformatf("%0s", PASS_TEXT),
                         $sformatf("%0s", FAIL_TEXT));
`else
      $pty_check_script(instance_name, SCRIPT);
`endif
    end
  end

  // The pty opens at the first clock, not here: every bridge's settings
  // are checked at the start, so that one bridge's bad setting ends the run
  // before any other bridge has opened a pty and published it.
  task open_channel;
    begin
      // The channel writes the transcript, each byte as it is sent, and
      // does the console mirror and the verdict texts: under Verilator it
      // was given the strings at the start.
`ifdef VERILATOR
      chan = $c32("pty_bridge_open(", request, ")");
      has_transcript = $c32("pty_bridge_has_transcript(", request, ")") != 0;
`else
      chan = $pty_open(PATH_FILE, LINK, instance_name, TCP, SCRIPT);
      if (LOG_FILE != "") has_transcript = $pty_transcript_on(chan, LOG_FILE) != 0;
      $pty_console_options_on(chan, LOG_TO_CONSOLE, PASS_TEXT, FAIL_TEXT);
`endif
      scripted = `PTY_UART_SCRIPTED(chan) != 0;
      // Stamps and the host's side, in the transcript; stamps in the mirror.
      log_time_on = `PTY_UART_TRANSCRIPT_OPTIONS(chan, LOG_TIME, LOG_INPUT) != 0;
      send_time_wanted = log_time_on && (has_transcript || LOG_TO_CONSOLE != 0);
      // For a TCP client that asks what the line's frame is.
      `PTY_UART_LINE_FORMAT(chan, data_length, parity_kind, stop_length);
      ready = 1'b1;
    end
  endtask

  // Both directions are clocked logic, so that the bridge builds without
  // --timing in Verilator, for C++ testbenches that toggle the clock
  // themselves. Under Verilator, at every clock it counts down once and
  // compares once; under vvp it sleeps through the clocks at which nothing
  // is due (see the clock's section). The frame work, the pty and the
  // transcript are touched only at the clocks set for them, so an idle
  // bridge costs next to nothing. Locals of the tasks below stay few and
  // narrow: Verilator clears them at every clock.

  // What the bridge reads at every clock, in one array rather than
  // variables of their own: under Icarus a word of an array costs a
  // fraction of what a variable costs to read and write.
  //   LEFT        clocks until the next step, counted down at every clock
  //   NOW         clocks counted up to the last step (wrapping around)
  //   SPAN        what LEFT was set to at the last step, so that a step
  //               that comes early (serial_in reached RX_TRIGGER) knows
  //               how many clocks have passed
  //   RX_TRIGGER  the level of serial_in that calls the receiver at any
  //               clock: 0 while idle (a start bit), 1 after a low stop bit
  //               (the line back high), 2 in a frame (never)
  localparam integer LEFT = 0, NOW = 1, SPAN = 2, RX_TRIGGER = 3;
  integer per_clock[0:3];
  // due_below[level]: the clock runs the steps once LEFT, counted down,
  // is below the word for serial_in's level: 1 (LEFT reached 0) for a
  // level that calls nothing, past any count for RX_TRIGGER's. Word 3 is
  // for a line that is x or z under Icarus, which calls nothing. Compared
  // unsigned: Verilator's signed compare costs several instructions more.
  localparam [31:0] AT_ONCE = 32'hFFFFFFFF;
`ifdef VERILATOR
  reg [31:0] due_below[0:1];
`else
  reg [31:0] due_below[0:3];
`endif
  initial begin
    per_clock[LEFT] = 1;
    per_clock[NOW] = 0;
    per_clock[SPAN] = 1;
    per_clock[RX_TRIGGER] = 0;
    due_below[0] = AT_ONCE;
    due_below[1] = 1;
`ifndef VERILATOR
    due_below[2] = 1;
    due_below[3] = 1;
`endif
  end

  // ---- host -> design: transmit on serial_out ----------------------------
  // The transmitter steps at clock tx_at: idle, it polls the channel once
  // per character time (paced in wall time by the channel); in a frame, it
  // puts out the next bit; in a BREAK, it holds the line low.
  //
  // A BREAK from a TCP client starts at a frame boundary. The line stays
  // low for two character times, and for as long as the client holds the
  // BREAK after that (the channel says when it ends, always before the
  // next byte), then high for a whole character time before the next
  // frame.
  localparam integer BREAK_BEGINS = 256, BREAK_ENDS = 257;  // the channel's events
  // tx_left outside a frame: idle, or in a BREAK's first character time,
  // or in the rest of it.
  localparam integer TX_IDLE = -1, TX_BREAK_FIRST = -3, TX_BREAK = -2;
  reg        tx_line = 1'b1;
  integer    host_event;      // a poll's byte (0 to 255), BREAK_BEGINS, BREAK_ENDS, or -1
  integer    sent;            // what the channel answered a byte sent
  reg  [8:0] tx_bits = 0;     // the frame's data and parity bits still to go, first in bit 0
  integer    tx_left = TX_IDLE;  // bits in tx_bits still to go; 0: the stop bits next
  integer    tx_at = 1;       // the clock of the next step
  reg        design_ready_said = 1'b1;  // rts_n as the channel last heard it: low (or z)
  // The channel's DTR and RTS changes: asserted drives the pin low.
  localparam integer DTR_ASSERTED = 258, RTS_ASSERTED = 260, RUN_ENDS = 262;
  localparam integer VERDICT_PASSED = 263;  // then VERDICT_FAILED

  assign serial_out = tx_line;
  assign host_dtr_n = dtr_line;
  assign host_rts_n = rts_line;

  // The parity bit of the low DATA_BITS bits of `data`.
  function parity_bit(input [7:0] data);
    reg [7:0] bits;
    begin
      bits = data & (8'hFF >> (8 - data_length));
      case (parity_kind)
        1: parity_bit = ^bits;
        2: parity_bit = ~^bits;
        3: parity_bit = 1'b1;
        default: parity_bit = 1'b0;
      endcase
    end
  endfunction

  // One step of the transmitter. The line changes by non-blocking
  // assignment, so that a design sampling at the same clock edge sees it as
  // it was before the edge.
  task transmit_step;
    begin
      if (tx_left > 0) begin
        tx_line <= tx_bits[0];
        tx_bits = tx_bits >> 1;
        tx_left = tx_left - 1;
        tx_at = per_clock[NOW] + bit_clks;
      end else if (tx_left == 0) begin
        // Up to the last clock of the stop bits; the next poll comes at the
        // clock after, so a waiting byte's start bit follows back to back.
        tx_line <= 1'b1;
        tx_left = TX_IDLE;
        tx_at = per_clock[NOW] + stop_length * bit_clks;
      end else if (tx_left == TX_BREAK_FIRST) begin
        tx_left = TX_BREAK;
        tx_at = per_clock[NOW] + clks_per_char;
      end else begin
        // A TCP client that follows the modem lines sees rts_n as CTS: told
        // when it changes, at the transmitter's steps, never per clock.
        if (ready && (rts_n === 1'b1) == design_ready_said) begin
          design_ready_said = rts_n !== 1'b1;
          `PTY_UART_DESIGN_READY(chan, design_ready_said);
        end
        if (tx_left == TX_IDLE && (!ready || rts_n === 1'b1)) begin
          // While the design holds RTS_N high, take nothing from the channel:
          // the host's bytes wait in the kernel. Looked at again next clock.
          // Unconnected (z), or 0, lets them flow.
          tx_at = per_clock[NOW] + 1;
        end else begin
          // A script plays the host in simulation time: it is told the
          // time and the clock before each poll.
          if (scripted) `PTY_UART_GIVE_TIME(chan, per_clock[NOW])
          host_event = `PTY_UART_POLL(chan);
          // The time of what the host sent, for the transcript's log of it.
          `PTY_UART_LOG_TIME(log_time_on && has_transcript && host_event >= 0, chan, per_clock[NOW])
          if (host_event == -1) begin
            // Nothing from the host, as at almost every poll: the next
            // poll a character time on.
            tx_at = per_clock[NOW] + clks_per_char;
          end else if (host_event == RUN_ENDS) begin
            // The script's verdict, said and set as the exit status.
            $finish;
          end else if (host_event >= VERDICT_PASSED) begin
            // The script's verdict, for the framework that owns the run.
            verdict = host_event - VERDICT_PASSED;
            tx_at = per_clock[NOW] + 1;
          end else if (host_event >= DTR_ASSERTED) begin
            // DTR or RTS, in its place among the bytes: what follows it is
            // looked for at the next clock, and a BREAK goes on.
            if (host_event < RTS_ASSERTED) dtr_line <= host_event != DTR_ASSERTED;
            else rts_line <= host_event != RTS_ASSERTED;
            tx_at = per_clock[NOW] + 1;
          end else if (tx_left == TX_BREAK) begin
            if (host_event == BREAK_ENDS) begin
              // High for a whole character time before the next frame: a
              // receiver that started a frame inside the BREAK finishes it
              // first, and takes the next byte whole.
              tx_line <= 1'b1;
              tx_left = TX_IDLE;
              tx_at = per_clock[NOW] + clks_per_char;
            end else tx_at = per_clock[NOW] + clks_per_char;
          end else if (host_event >= 0 && host_event < BREAK_BEGINS) begin
            tx_line <= 1'b0;
            tx_bits = {1'b0, host_event[7:0] & (8'hFF >> (8 - data_length))} |
                      ({8'h00, parity_bit(host_event[7:0])} << data_length);
            tx_left = data_length + (parity_kind != 0 ? 1 : 0);
            tx_at = per_clock[NOW] + bit_clks;
          end else if (host_event == BREAK_BEGINS) begin
            tx_line <= 1'b0;
            tx_left = TX_BREAK_FIRST;
            tx_at = per_clock[NOW] + clks_per_char;
          end else begin
            tx_at = per_clock[NOW] + clks_per_char;
          end
        end
      end
    end
  endtask

  // ---- design -> host: receive on serial_in ------------------------------
  // Idle, the receiver waits for serial_in to be low at a clock. That clock
  // starts a frame, whose start bit is sampled CLKS_PER_BIT/2 clocks after
  // the fall and each later bit CLKS_PER_BIT clocks after the one before:
  // for a TX that changes at rising clock edges, clock CLKS_PER_BIT/2 of
  // each bit.
  localparam integer RX_IDLE = 0;       // waiting for a start bit
  localparam integer RX_START = 1;      // the start bit's middle is next
  localparam integer RX_DATA = 2;       // a data bit is next
  localparam integer RX_PARITY = 3;     // the parity bit is next
  localparam integer RX_STOP = 4;       // the (first) stop bit is next
  localparam integer RX_BREAK = 5;      // after a low stop bit: until the line is high again
  integer   rx_state = RX_IDLE;
  integer   rx_at = 0;                  // in a frame, the clock of the next sample
  integer   rx_count = 0;               // data bits taken
  reg [7:0] rx_data = 8'h00;
  reg       rx_parity = 1'b0;

`ifndef VERILATOR
  // serial_in, copied as it changes, for the test at every clock: an idle
  // line then costs nothing, where reading the port at every clock costs
  // Icarus more than the rest of that test together. 0 or 1, or 3 for x
  // or z (and before the line's first change), which calls the receiver
  // at no level. Verilator, which has no x, reads the port itself for less
  // than the copy costs.
  integer serial_in_level[0:0];
  initial serial_in_level[0] = 3;
  always @(serial_in) serial_in_level[0] = serial_in === 1'b0 ? 0 : serial_in === 1'b1 ? 1 : 3;
`endif

  // CTS_N is high while the pty cannot take another byte: no host reads it
  // and it is full. Looked at right after each byte goes to the host, and
  // once per character time while high; never per clock.
  reg       cts_line = 1'b0;        // CTS_N, as the design sees it
  reg       cts_due = 1'b0;         // a look at the pty is set, at clock cts_at
  integer   cts_at = 0;

  assign cts_n = cts_line;

  task check_cts;
    begin
      cts_due = `PTY_UART_CAN_SEND(chan) == 0;
      cts_line <= cts_due;
      cts_at = per_clock[NOW] + clks_per_char;
    end
  endtask

  // One step of the receiver: a sample at clock rx_at, or the line reaching
  // the level per_clock[RX_TRIGGER]. Each sample sees serial_in as the
  // design drove it before this clock edge.
  task receive_step;
    begin
      rx_at = per_clock[NOW] + bit_clks;
      case (rx_state)
        RX_IDLE: begin
          // serial_in is low. Before the pty is open, nothing is taken.
          if (ready) begin
            rx_state = RX_START;
            rx_at = per_clock[NOW] + bit_clks / 2 - 1;
          end
        end
        RX_START: begin
          // A start bit that is high again by its middle was a glitch.
          if (serial_in === 1'b0) begin
            rx_state = RX_DATA;
            rx_count = 0;
            rx_data = 8'h00;
          end else rx_state = RX_IDLE;
        end
        RX_DATA: begin
          rx_data[rx_count] = serial_in;
          rx_count = rx_count + 1;
          if (rx_count == data_length) rx_state = parity_kind != 0 ? RX_PARITY : RX_STOP;
        end
        RX_PARITY: begin
          rx_parity = serial_in;
          rx_state = RX_STOP;
        end
        RX_STOP: begin
          // Back to waiting at the middle of the (first) stop bit, so that a
          // sender whose next start bit comes a little early is still caught.
          rx_state = RX_IDLE;
          if (serial_in !== 1'b1 || parity_kind != 0 && rx_parity !== parity_bit(rx_data)) begin
            drop_byte(serial_in !== 1'b1);
            if (serial_in !== 1'b1) rx_state = RX_BREAK;
          end else begin
            // The byte goes to the host, the transcript and the console
            // mirror; a line that holds PASS_TEXT or FAIL_TEXT ends the
            // run, its verdict set as the exit status, or gives the
            // verdict to the framework that owns the run.
            `PTY_UART_LOG_TIME(send_time_wanted, chan, per_clock[NOW])
            sent = `PTY_UART_SEND(chan, rx_data);
            if (sent == RUN_ENDS) $finish;
            else if (sent >= VERDICT_PASSED) verdict = sent - VERDICT_PASSED;
            // CTS_N is looked at next clock.
            cts_due = 1'b1;
            cts_at = per_clock[NOW] + 1;
          end
        end
        default: begin  // RX_BREAK: the line is high again
          rx_state = RX_IDLE;
        end
      endcase
      per_clock[RX_TRIGGER] = rx_state == RX_IDLE ? 0 : rx_state == RX_BREAK ? 1 : 2;
    end
  endtask

  // One warning, shown at once, for a frame dropped for a low stop bit
  // (framing) or else a wrong parity bit.
  task drop_byte(input framing);
    begin
      take_time_text;
      $display("pty_uart %0s: %0s at time %0s: %0s 8'h%02h dropped%0s", instance_name,
               framing ? "framing error" : "parity error", time_text,
               framing ? "stop bit low, byte" : "byte", rx_data,
               has_transcript ? " (not sent to the host, not in the transcript)"
                           : " (not sent to the host)");
      $fflush;
    end
  endtask
  // ---- the clock ----------------------------------------------------------
  // All that runs at a clock: one block, since each block the simulator
  // wakes costs. A step runs only at the clock set for it, or at once when
  // serial_in reaches RX_TRIGGER, and then sets LEFT to the clocks until
  // the earliest clock still set.
  reg opened = 1'b0;        // the first step, which opens the pty, is behind us
  reg host_awaited = 1'b0;  // WAIT_FOR_HOST is behind us

  task run_steps;
    integer soonest;
    begin
      per_clock[NOW] = per_clock[NOW] + per_clock[SPAN] - per_clock[LEFT];
      if (!opened) begin
        // At the first step: every bridge's settings were checked at the
        // start. WAIT_FOR_HOST waits at the next, once every bridge has
        // opened and published its pty, whatever order they open in.
        opened = 1'b1;
        if (setting_error == 0) open_channel;
        tx_at = per_clock[NOW] + 1;
      end else if (!host_awaited) begin
        host_awaited = 1'b1;
        if (ready && WAIT_FOR_HOST > 0) `PTY_UART_WAIT_HOST(chan, WAIT_FOR_HOST);
        // The line stays idle for a whole character time before the first
        // frame: a design still in reset would miss a byte the host typed
        // at once, and a receiver leaving reset inside a frame misframes
        // every byte after it.
        tx_at = per_clock[NOW] + clks_per_char;
      end
      // Nested tests, or ?:, rather than &&: vvp works out both sides of an
      // &&, and the steps run at every character time while idle.
      if (per_clock[NOW] == tx_at) transmit_step;
`ifdef VERILATOR
      if ({31'b0, serial_in} == per_clock[RX_TRIGGER] ||
          per_clock[RX_TRIGGER] == 2 && per_clock[NOW] == rx_at)
`else
      if (serial_in_level[0] == per_clock[RX_TRIGGER] ? 1'b1 :
          per_clock[RX_TRIGGER] != 2 ? 1'b0 : per_clock[NOW] == rx_at)
`endif
        receive_step;
      if (cts_due) begin
        if (per_clock[NOW] == cts_at) check_cts;
      end
      // The clocks to each clock set, which is less than 2**31 clocks ahead:
      // correct across the wrap of NOW.
      soonest = tx_at - per_clock[NOW];
      if (per_clock[RX_TRIGGER] == 2) begin
        if (rx_at - per_clock[NOW] < soonest) soonest = rx_at - per_clock[NOW];
      end
      if (cts_due) begin
        if (cts_at - per_clock[NOW] < soonest) soonest = cts_at - per_clock[NOW];
      end
      per_clock[LEFT] = soonest;
      per_clock[SPAN] = soonest;
      due_below[0] = per_clock[RX_TRIGGER] == 0 ? AT_ONCE : 1;
      due_below[1] = per_clock[RX_TRIGGER] == 1 ? AT_ONCE : 1;
    end
  endtask

  // Each task is called from one place only: Verilator copies a task's
  // locals, and clears them at every clock, once per place it is called.
`ifdef VERILATOR
  // Without --timing there are no timed waits: the clocked countdown.
  always @(posedge clk) begin
    per_clock[LEFT] = per_clock[LEFT] - 1;
    if ($unsigned(per_clock[LEFT]) < due_below[serial_in]) run_steps;
  end
`else
  // An event-driven simulator wakes the bridge only when something is due.
  // Whenever the next step is clocks away, the bridge sleeps, in one timed
  // wait, until half a clock before that step, or, while the receiver
  // waits for a level of serial_in (a start bit), until serial_in changes,
  // whichever comes first. It counts the clocks that went by from the
  // clock's period, and takes the next clock edge as before. So an idle
  // line costs one wake per character time (the host poll), a frame one
  // per bit, not one per clock, and every step still falls on its exact
  // clock edge. The period is measured between two clocks the
  // bridge took one after the other, and checked at the edge that ends
  // each sleep: a clock that changed its period is measured afresh, and
  // only the sleep it changed in is miscounted.
  // The reals are worked out again only when the period or the sleep's
  // length in clocks changes: vvp turns an integer into a real slowly.
  real clock_period = 0.0;  // 0: not measured yet
  real clock_time = 0.0;    // when the bridge last looked at the time
  real now;
  real sleep_length;        // the sleep's time: SKIPPED clocks and a half
  real sleep_span;          // the time from the sleep's start to the edge after it
  real sleep_slack;         // a quarter of a clock
  real time_quantum;        // the module's time precision, in its time unit
  // In an array, as per_clock is, since vvp reads an array's word for
  // much less than a variable:
  //   LOOKED    at the clock before: 1 looked at the time; 2 woke from a
  //             whole sleep; 0 neither; 3 never sleeps: the time precision
  //             this file was compiled under cannot express half a clock
  //             (it came first, under no `timescale), and the bridge steps
  //             at every clock instead
  //   SKIPPED   the clocks the sleep leaves out
  //   WORKED    the SKIPPED that sleep_length and sleep_span are for; -1 none
  //   ASLEEP    during a sleep, 1: a change of serial_in ends it; 2: only
  //             time does (the receiver is in a frame)
  localparam integer LOOKED = 0, SKIPPED = 1, WORKED = 2, ASLEEP = 3;
  integer sleep_count[0:3];
  initial begin
    sleep_count[LOOKED] = 0;
    sleep_count[SKIPPED] = 0;
    sleep_count[WORKED] = -1;
    sleep_count[ASLEEP] = 0;
    // Through integers: the functions' values are unsigned.
    sleep_count[SKIPPED] = $pty_time_precision;
    sleep_count[WORKED] = $pty_time_unit;
    time_quantum = 10.0 ** (sleep_count[SKIPPED] - sleep_count[WORKED]);
    sleep_count[SKIPPED] = 0;
    sleep_count[WORKED] = -1;
  end

  // serial_in changed while the bridge sleeps: the sleep ends, with the
  // clocks whose edges have gone by. A change at an edge's own time comes
  // after that edge, as a design drives its TX from the clock.
  always @(serial_in)
    if (sleep_count[ASLEEP] == 1) begin
      now = $realtime;
      sleep_count[SKIPPED] = $rtoi((now - clock_time) / clock_period + 1.0e-6);
      sleep_count[LOOKED] = 0;
      sleep_count[ASLEEP] = 0;
      disable asleep;
    end

  always begin
    @(posedge clk);
    // The clock: the steps due at it, as under Verilator.
    per_clock[LEFT] = per_clock[LEFT] - 1;
    if ($unsigned(per_clock[LEFT]) < due_below[serial_in_level[0]]) run_steps;
    if (sleep_count[LOOKED] == 3) begin
    end else if (per_clock[LEFT] <= 2 ? 1'b0 : per_clock[RX_TRIGGER] == 2 ? 1'b1 :
                 serial_in_level[0] != per_clock[RX_TRIGGER]) begin
      now = $realtime;
      if (sleep_count[LOOKED] == 1) begin
        clock_period = now - clock_time;
        sleep_count[WORKED] = -1;
        if (clock_period < 2.0 * time_quantum) begin
          clock_period = 0.0;
          sleep_count[LOOKED] = 3;
        end
      end else if (sleep_count[LOOKED] == 2) begin
        if (now - clock_time > sleep_span + sleep_slack ||
            now - clock_time < sleep_span - sleep_slack) begin
          clock_period = 0.0;
          sleep_count[WORKED] = -1;
        end
      end
      clock_time = now;
      if (sleep_count[LOOKED] != 3) sleep_count[LOOKED] = 1;
      if (clock_period > 0.0) begin
        sleep_count[SKIPPED] = per_clock[LEFT] - 1;
        if (sleep_count[SKIPPED] != sleep_count[WORKED]) begin
          sleep_count[WORKED] = sleep_count[SKIPPED];
          sleep_length = sleep_count[SKIPPED] * clock_period + clock_period / 2.0;
          sleep_span = sleep_count[SKIPPED] * clock_period + clock_period;
          sleep_slack = clock_period / 4.0;
        end
        sleep_count[LOOKED] = 2;
        // In a frame the receiver samples at its clocks only: serial_in's
        // changes in between do not end the sleep.
        sleep_count[ASLEEP] = per_clock[RX_TRIGGER] == 2 ? 2 : 1;
        begin : asleep
          #(sleep_length);
        end
        sleep_count[ASLEEP] = 0;
        per_clock[LEFT] = per_clock[LEFT] - sleep_count[SKIPPED];
      end
    end else sleep_count[LOOKED] = 0;
  end
`endif
  /* verilator lint_on BLKSEQ */
endmodule

`undef PTY_UART_TIME_UNIT
`undef PTY_UART_MODEM_LINES
`undef PTY_UART_SCRIPTED
`undef PTY_UART_TRANSCRIPT_OPTIONS
`undef PTY_UART_LINE_FORMAT
`undef PTY_UART_DESIGN_READY
`undef PTY_UART_WAIT_HOST
`undef PTY_UART_CAN_SEND
`undef PTY_UART_POLL
`undef PTY_UART_SEND
`undef PTY_UART_GIVE_TIME
`undef PTY_UART_LOG_TIME
