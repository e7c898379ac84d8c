// Loops over one task call to time it.
//   +which=0  bare loop          +which=1  $empty_task (bench module)
//   +which=2  $pty_poll_read     +which=3  $pty_send_byte
//   +which=4  send +n bytes, then wait for one byte from the host
//   +which=5  wait for one byte from the host, then send +n bytes and finish
//   +which=6  $pty_poll_read_on  +which=7  $pty_send_byte_on, on a $pty_open
//             channel instead of the $pty_init one
//   +n=N      iterations         +path=FILE  slave-path file
module call_cost_tb;
  reg [7:0] b;
  reg v = 1'b0;
  integer i, n, which, hits, chan;
  reg [8*256:1] path_file;

  initial begin
    if (!$value$plusargs("n=%d", n)) n = 1000000;
    if (!$value$plusargs("which=%d", which)) which = 0;
    if (!$value$plusargs("path=%s", path_file)) path_file = "call_cost.pty";
    if (which >= 6) chan = $pty_open(path_file);
    else $pty_init(path_file);
    hits = 0;
    if (which == 5) begin
      while (!v) #1 $pty_poll_read(b, v);
      v = 1'b0;
    end
    // Every loop body has the same bookkeeping, so differences are calls.
    case (which)
      0: for (i = 0; i < n; i = i + 1) hits = hits + v;
      1: for (i = 0; i < n; i = i + 1) begin $empty_task; hits = hits + v; end
      2: for (i = 0; i < n; i = i + 1) begin $pty_poll_read(b, v); hits = hits + v; end
      6: for (i = 0; i < n; i = i + 1) begin $pty_poll_read_on(chan, b, v); hits = hits + v; end
      7: for (i = 0; i < n; i = i + 1) begin $pty_send_byte_on(chan, i); hits = hits + v; end
      default: for (i = 0; i < n; i = i + 1) begin $pty_send_byte(i); hits = hits + v; end
    endcase
    $display("done: %0d bytes polled", hits);
    $fflush;
    if (which == 4) begin
      v = 0;
      while (!v) #1 $pty_poll_read(b, v);
    end
    $finish;
  end
endmodule
