// Waits for a host, then ends 10 time units later: a SIGINT during the
// wait stops vvp (without -n) at its prompt once the wait is over.
module interrupt_tb;
  initial begin
    $pty_init("interrupt.pty");
    $pty_wait_host(3);
    #10 $finish;
  end
endmodule
