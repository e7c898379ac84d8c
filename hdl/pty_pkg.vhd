-- pty_pkg: the pty byte channel for VHDL testbenches under GHDL, through
-- libpty_ghdl.so (build/libpty_ghdl.so; GHDL finds it through
-- LD_LIBRARY_PATH). It serves VHDL-93, -2002 and -2008 alike:
--   ghdl -a --std=08 hdl/pty_pkg.vhd my_tb.vhd
--   LD_LIBRARY_PATH=build ghdl -r --std=08 my_tb
--
--   chan := pty_open("build/tb.pty", "", "tb");   -- channel 1, 2, ...; 0: none
--   pty_poll_read_on(chan, byte, valid);          -- never waits
--   if valid then pty_send_byte_on(chan, byte); end if;
--
-- They behave as the $pty_*_on tasks of the same names do under Icarus.
package pty_pkg is
  -- Opens a raw pty as a new channel, prints its slave's path and writes
  -- it into path_file ("" for the default file); link, unless "", names a
  -- symlink to the slave; label_text follows the console line.
  impure function pty_open(path_file : string; link : string; label_text : string)
    return integer;
  attribute foreign of pty_open : function is "VHPIDIRECT libpty_ghdl.so pty_ghdl_open";

  -- The same on a TCP port: tcp is "[telnet:][HOST:]PORT[,takeover]" ("" a pty), and
  -- path_file receives the address.
  impure function pty_open_tcp(path_file : string; link : string; label_text : string;
                               tcp : string) return integer;
  attribute foreign of pty_open_tcp : function is "VHPIDIRECT libpty_ghdl.so pty_ghdl_open_tcp";
  -- The same, a script playing the host when `script` names one (or the
  -- run does, through VPI_PTY_SCRIPT); "" none.
  impure function pty_open_host(path_file : string; link : string; label_text : string;
                                tcp : string; script : string) return integer;
  attribute foreign of pty_open_host : function is "VHPIDIRECT libpty_ghdl.so pty_ghdl_open_host";
  -- At the start, before any channel opens: a bad script for the channel
  -- labelled label_text (script, or the one VPI_PTY_SCRIPT names) ends the
  -- run with exit status 1.
  procedure pty_check_script(label_text : string; script : string);
  attribute foreign of pty_check_script : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_check_script";
  -- Whether a script plays the channel's host: the caller then gives the
  -- time before each poll (pty_log_time_on) and ends the run at
  -- PTY_RUN_ENDS.
  impure function pty_scripted_on(chan : integer) return boolean;
  attribute foreign of pty_scripted_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_scripted_on";
  -- The verdict once a script or a verdict line has ended the run: 0
  -- passed, 1 failed.
  impure function pty_script_status_on(chan : integer) return integer;
  attribute foreign of pty_script_status_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_script_status_on";
  -- For a bridge: its console mirror (each line the design prints shown as
  -- "[NAME] text") and its verdict texts, once, at open; and the send that
  -- gives PTY_RUN_ENDS when the byte ended a line that holds one (the
  -- verdict is then pty_script_status_on's), else 0.
  procedure pty_console_options_on(chan : integer; mirror : boolean; pass_text : string;
                                   fail_text : string);
  attribute foreign of pty_console_options_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_console_options_on";
  impure function pty_bridge_send_on(chan : integer; value : integer) return integer;
  attribute foreign of pty_bridge_send_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_bridge_send_on";

  -- Sends the low 8 bits of value; dropped while the pty is full.
  procedure pty_send_byte_on(chan : integer; value : integer);
  attribute foreign of pty_send_byte_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_send_byte_on";

  -- Takes one byte the host has sent, if any: valid tells. Never waits.
  procedure pty_poll_read_on(chan : integer; byte : out integer; valid : out boolean);
  attribute foreign of pty_poll_read_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_poll_read_on";

  -- The same for a loop that polls while idle: after a poll that found
  -- nothing, the pty is read again only a quarter millisecond later.
  procedure pty_poll_read_paced_on(chan : integer; byte : out integer; valid : out boolean);
  attribute foreign of pty_poll_read_paced_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_poll_read_paced_on";

  -- The next byte the host sent (0 to 255), or the start (PTY_BREAK_BEGINS)
  -- or end (PTY_BREAK_ENDS) of a BREAK from a TCP client, in the order
  -- sent; PTY_NO_EVENT for none. Never waits; the paced form is paced as
  -- pty_poll_read_paced_on is.
  constant PTY_NO_EVENT     : integer := -1;
  constant PTY_BREAK_BEGINS : integer := 256;
  constant PTY_BREAK_ENDS   : integer := 257;
  -- A change of the host's DTR or RTS (an RFC 2217 client's SET-CONTROL),
  -- in its place among the bytes and BREAKs.
  constant PTY_DTR_ASSERTED : integer := 258;
  constant PTY_DTR_RELEASED : integer := 259;
  constant PTY_RTS_ASSERTED : integer := 260;
  constant PTY_RTS_RELEASED : integer := 261;
  -- The script that plays the host has ended the run: its verdict is the
  -- exit status.
  constant PTY_RUN_ENDS     : integer := 262;
  -- In place of PTY_RUN_ENDS where a framework owns the run (cocotb, or
  -- VPI_PTY_VERDICT=report): the verdict, and the run goes on.
  constant PTY_VERDICT_PASSED : integer := 263;
  constant PTY_VERDICT_FAILED : integer := 264;
  -- DTR (bit 0) and RTS (bit 1) as the run starts, 1 for asserted.
  impure function pty_modem_lines_at_start return integer;
  attribute foreign of pty_modem_lines_at_start : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_modem_lines_at_start";
  impure function pty_poll_event_on(chan : integer) return integer;
  attribute foreign of pty_poll_event_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_poll_event_on";
  impure function pty_poll_event_paced_on(chan : integer) return integer;
  attribute foreign of pty_poll_event_paced_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_poll_event_paced_on";

  -- The bridge's frame (parity 0 none, 1 even, 2 odd, 3 mark, 4 space),
  -- and whether the design takes bytes (its RTS_N low), for a TCP client
  -- that asks: RFC 2217 clients see them as the port's settings and CTS.
  procedure pty_line_format_on(chan : integer; data_bits : integer; parity : integer;
                               stop_bits : integer);
  attribute foreign of pty_line_format_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_line_format_on";
  procedure pty_design_ready_on(chan : integer; ready : boolean);
  attribute foreign of pty_design_ready_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_design_ready_on";

  -- Transcript options: stamp each line with the simulation time of its
  -- first byte, and log what the host sent too; 1 when stamps are on
  -- (VPI_PTY_LOG_TIME=1 turns them on too). The time comes from the caller:
  -- pty_log_time_on(chan, now, clocks) before each byte sent and after each
  -- poll that took something; the clock count is stamped instead while
  -- time stays at 0.
  impure function pty_transcript_options_on(chan : integer; log_time : boolean;
                                            log_input : boolean) return integer;
  attribute foreign of pty_transcript_options_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_transcript_options_on";
  procedure pty_log_time_on(chan : integer; t : time; clocks : integer);
  -- The same with `t` as GHDL passes it, a count of the run's time
  -- resolution, 10**unit_exponent s (--time-resolution=ps makes it -12):
  -- what pty_log_time_on calls.
  procedure pty_log_time_at_on(chan : integer; t : time; unit_exponent : integer;
                               clocks : integer);
  attribute foreign of pty_log_time_at_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_log_time_at_on";

  -- Holds the simulation until a host opens the slave, seconds at most.
  procedure pty_wait_host_on(chan : integer; seconds : integer);
  attribute foreign of pty_wait_host_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_wait_host_on";

  -- The same, the seconds counted from when the pty opened.
  procedure pty_wait_host_since_open_on(chan : integer; seconds : integer);
  attribute foreign of pty_wait_host_since_open_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_wait_host_since_open_on";

  -- 1 when a byte sent now would be taken, 0 while the pty is full.
  impure function pty_can_send_on(chan : integer) return integer;
  attribute foreign of pty_can_send_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_can_send_on";

  -- Also writes every byte sent on the channel into the file `path`, as
  -- it is sent; 1 if the file opened.
  impure function pty_transcript_on(chan : integer; path : string) return integer;
  attribute foreign of pty_transcript_on : function is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_transcript_on";

  -- For a testbench or bridge that gives a verdict: a run that ends
  -- without pty_exit_status having been called exits with status 1, and
  -- the console says so.
  procedure pty_await_verdict_on(chan : integer);
  attribute foreign of pty_await_verdict_on : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_await_verdict_on";

  -- The verdict: the process exits with `status` once the run has ended
  -- and every channel's last bytes are delivered.
  procedure pty_exit_status(status : integer);
  attribute foreign of pty_exit_status : procedure is
    "VHPIDIRECT libpty_ghdl.so pty_ghdl_exit_status";
end package;

-- GHDL calls the library; these bodies only stand in for it.
package body pty_pkg is
  impure function pty_open(path_file : string; link : string; label_text : string)
    return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  impure function pty_open_tcp(path_file : string; link : string; label_text : string;
                               tcp : string) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  impure function pty_open_host(path_file : string; link : string; label_text : string;
                                tcp : string; script : string) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  procedure pty_check_script(label_text : string; script : string) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_console_options_on(chan : integer; mirror : boolean; pass_text : string;
                                   fail_text : string) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  impure function pty_bridge_send_on(chan : integer; value : integer) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  impure function pty_scripted_on(chan : integer) return boolean is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return false;
  end function;

  impure function pty_script_status_on(chan : integer) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 1;
  end function;

  procedure pty_send_byte_on(chan : integer; value : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_poll_read_on(chan : integer; byte : out integer; valid : out boolean) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_poll_read_paced_on(chan : integer; byte : out integer; valid : out boolean) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  impure function pty_poll_event_on(chan : integer) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return PTY_NO_EVENT;
  end function;

  impure function pty_poll_event_paced_on(chan : integer) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return PTY_NO_EVENT;
  end function;

  impure function pty_modem_lines_at_start return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  procedure pty_line_format_on(chan : integer; data_bits : integer; parity : integer;
                               stop_bits : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_design_ready_on(chan : integer; ready : boolean) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  impure function pty_transcript_options_on(chan : integer; log_time : boolean;
                                            log_input : boolean) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  -- The exponent of the run's time resolution: -15 for GHDL's 1 fs, -12 at
  -- --time-resolution=ps (cocotb's makefiles give it), and so on; found
  -- without naming a unit below the resolution, which GHDL refuses.
  function resolution_exponent return integer is
    variable unit : time := 1 sec;
    variable exponent : integer := 0;
  begin
    while exponent > -15 and unit / 1000 > 0 sec loop
      unit := unit / 1000;
      exponent := exponent - 3;
    end loop;
    return exponent;
  end function;

  constant TIME_EXPONENT : integer := resolution_exponent;

  procedure pty_log_time_on(chan : integer; t : time; clocks : integer) is
  begin
    pty_log_time_at_on(chan, t, TIME_EXPONENT, clocks);
  end procedure;

  procedure pty_log_time_at_on(chan : integer; t : time; unit_exponent : integer;
                               clocks : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_wait_host_on(chan : integer; seconds : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_wait_host_since_open_on(chan : integer; seconds : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  impure function pty_can_send_on(chan : integer) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  impure function pty_transcript_on(chan : integer; path : string) return integer is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
    return 0;
  end function;

  procedure pty_await_verdict_on(chan : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;

  procedure pty_exit_status(status : integer) is
  begin
    report "pty_pkg: libpty_ghdl.so was not loaded" severity failure;
  end procedure;
end package body;
