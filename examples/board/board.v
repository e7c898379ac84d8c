// A small console board, as a firmware's serial console looks to a farm:
// after each reset a banner with its boot count, then a prompt and a few
// commands. A BREAK on its RX (the line low for more than a frame and a half) is
// answered, as a kernel's magic SysRq would be. The design is clocked
// logic alone, so that it builds under Verilator with or without --timing.
//   help            the commands
//   echo TEXT       TEXT back
//   uptime          clocks since the last reset
//   dump            100 lines of a memory dump, as a firmware's log is long
//   halt            says "halted" and ends the simulation: power off
// Typed characters are echoed; backspace (0x08 or 0x7F) erases one.
module board #(
    parameter integer CLKS_PER_BIT = 16
) (
    input  wire        clk,
    input  wire        reset,     // high: the board is held in reset
    input  wire [15:0] power_on,  // the power-on count, for the banner
    input  wire        rx,
    output wire        tx,
    output reg         halted = 1'b0  // "halt" was typed and its answer sent
);
  localparam integer LINE_MAX = 64;
  localparam integer TEXT_MAX = 96;
  // The console is a firmware's loop, written as one: its state changes at
  // once, in order, within a clock.
  /* verilator lint_off BLKSEQ */

  // ---- what the board prints, in order -----------------------------------
  reg [7:0] out_queue[0:2047];
  reg [10:0] out_head = 0, out_tail = 0;
  wire tx_ready;
  wire tx_start = out_head != out_tail && tx_ready;
  uart_tx #(.CLKS_PER_BIT(CLKS_PER_BIT)) transmitter (
      .clk(clk), .start(tx_start), .data(out_queue[out_head]), .tx(tx), .ready(tx_ready));
  always @(posedge clk) if (tx_start) out_head <= out_head + 1;

  // Queues `text`, a string right-aligned in zeros, from its first byte.
  task print(input [8*TEXT_MAX-1:0] text);
    integer i;
    reg begun;
    begin
      begun = 1'b0;
      for (i = TEXT_MAX - 1; i >= 0; i = i - 1) begin
        if (text[8*i+:8] != 0) begun = 1'b1;
        if (begun) begin
          out_queue[out_tail] = text[8*i+:8];
          out_tail = out_tail + 1;
        end
      end
    end
  endtask

  // ---- what the board reads ----------------------------------------------
  wire [7:0] rx_data;
  wire rx_valid;
  uart_rx #(.CLKS_PER_BIT(CLKS_PER_BIT)) receiver (
      .clk(clk), .rx(rx), .data(rx_data), .valid(rx_valid));

  // A BREAK: the line low for a frame and a half and more (a NUL with a
  // low stop bit is low for nine bits and a half).
  localparam integer BREAK_CLKS = 15 * CLKS_PER_BIT;
  reg [1:0] rx_sync = 2'b11;
  integer low_clocks = 0;
  reg in_break = 1'b0;

  // ---- the console -------------------------------------------------------
  reg [15:0] resets = 0;          // resets since power-on
  reg booted = 1'b0;              // the banner is out since the last reset
  reg [31:0] uptime = 0;
  reg [8*LINE_MAX-1:0] line = 0;  // what was typed, right-aligned
  integer line_length = 0;
  reg last_was_cr = 1'b0;
  reg halting = 1'b0;
  reg dumping = 1'b0;             // "dump" prints a line whenever the queue has room
  integer dump_line = 0;
  reg [8*TEXT_MAX-1:0] text;
  reg [8*LINE_MAX-1:0] argument;

  task prompt;
    print("simboard> ");
  endtask

  task run_command;
    begin
      if (line_length == 0) begin
      end else if (line == "help") begin
        print("commands: help, echo TEXT, uptime, dump, halt\015\012");
      end else if (line_length >= 5 && (line >> (8 * (line_length - 5))) == "echo ") begin
        argument = line & ~({(8 * LINE_MAX) {1'b1}} << (8 * (line_length - 5)));
        print({{(8 * (TEXT_MAX - LINE_MAX)) {1'b0}}, argument});
        print("\015\012");
      end else if (line == "uptime") begin
        $sformat(text, "uptime: %0d clocks\015\012", uptime);
        print(text);
      end else if (line == "dump") begin
        dumping = 1'b1;
        dump_line = 0;
      end else if (line == "halt") begin
        print("halted\015\012");
        halting = 1'b1;
      end else begin
        print("unknown command: ");
        print({{(8 * (TEXT_MAX - LINE_MAX)) {1'b0}}, line});
        print(" (try help)\015\012");
      end
      line = 0;
      line_length = 0;
      if (!halting && !dumping) prompt;
    end
  endtask

  always @(posedge clk) begin
    rx_sync <= {rx_sync[0], rx};
    if (reset) begin
      if (booted) resets = resets + 1;
      booted = 1'b0;
      uptime = 0;
      line = 0;
      line_length = 0;
      in_break = 1'b0;
      low_clocks = 0;
    end else if (!booted) begin
      booted = 1'b1;
      $sformat(text, "\015\012simboard 1.0: power-on %0d, reset %0d\015\012", power_on, resets);
      print(text);
      prompt;
    end else begin
      uptime = uptime + 1;
      // Halted once the last frame is out: the transmitter is ready again
      // on the last clock of its stop bit.
      if (halting && out_head == out_tail && tx_ready) halted <= 1'b1;
      if (dumping && out_tail - out_head < 11'd1024) begin
        $sformat(text, "%04x: %08x %08x %08x %08x\015\012", dump_line * 16, dump_line * 17,
                 ~dump_line, dump_line * 31, 32'hDEADBEEF ^ dump_line);
        print(text);
        dump_line = dump_line + 1;
        if (dump_line == 100) begin
          dumping = 1'b0;
          prompt;
        end
      end
      // The line low that long is a BREAK, answered once it ends.
      if (rx_sync[1] == 1'b0) begin
        if (low_clocks < BREAK_CLKS) low_clocks = low_clocks + 1;
        else in_break = 1'b1;
      end else begin
        low_clocks = 0;
        if (in_break) begin
          in_break = 1'b0;
          line = 0;
          line_length = 0;
          print("\015\012*** BREAK ***\015\012");
          prompt;
        end
      end
      if (rx_valid && !halting && !in_break) begin
        if (rx_data == 8'h0D || (rx_data == 8'h0A && !last_was_cr)) begin
          print("\015\012");
          run_command;
        end else if (rx_data == 8'h08 || rx_data == 8'h7F) begin
          if (line_length > 0) begin
            line = line >> 8;
            line_length = line_length - 1;
            print("\010 \010");
          end
        end else if (rx_data >= 8'h20 && rx_data < 8'h7F && line_length < LINE_MAX) begin
          line = {line[8*LINE_MAX-9:0], rx_data};
          line_length = line_length + 1;
          out_queue[out_tail] = rx_data;
          out_tail = out_tail + 1;
        end
        last_was_cr = rx_data == 8'h0D;
      end
    end
  end
  /* verilator lint_on BLKSEQ */
endmodule
