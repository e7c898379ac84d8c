-- pty_uart: connects a design's UART pins to a host pseudo-terminal, the
-- VHDL twin of pty_uart.v, for VHDL-93, -2002 and -2008 alike. Analyse
-- hdl/pty_pkg.vhd and the pty_finish of the design's standard first
-- (hdl/pty_finish_08.vhd for --std=08, hdl/pty_finish_93.vhd for
-- --std=93c or --std=02), and run GHDL with the build folder in
-- LD_LIBRARY_PATH:
--   ghdl -a --std=08 hdl/pty_pkg.vhd hdl/pty_finish_08.vhd hdl/pty_uart.vhd <design files>
--   LD_LIBRARY_PATH=build ghdl -r --std=08 <top>
--
-- Each instance opens a pty of its own, named on the console by the
-- instance's path. The generics and ports mean what they mean in
-- pty_uart.v:
--   CLKS_PER_BIT    clocks per bit, 4 to 100000000
--   DATA_BITS       5 to 8; PARITY "none", "even", "odd", "mark" or
--                   "space"; STOP_BITS 1 or 2
--   PATH_FILE       slave-path file; "" the module's default
--   LINK            a symlink to the slave; "" none
--   LOG_FILE        a transcript of every good byte the design sent,
--                   written as it goes; "" none
--   LOG_TO_CONSOLE  mirror the design's lines to the console
--   LOG_TIME        1: each line of the transcript and the mirror starts
--                   with the simulation time of its first byte,
--                   "[   1.234567 ms] " (VPI_PTY_LOG_TIME=1 for every
--                   bridge); 0 off
--   LOG_INPUT       1: the transcript also logs what the host sent, each
--                   piece on a line of its own after "> "; 0 off
--   WAIT_FOR_HOST   seconds to hold the run at the first clock for a host,
--                   counted from when the pty opened; 0 never
--   TCP             "[telnet:][HOST:]PORT": a TCP port for one client at a
--                   time instead of a pty, its address in PATH_FILE
--                   ("telnet:" also serves RFC 2217; "rfc2217:" the same;
--                   ",takeover" at the end: a new client takes over); ""
--                   a pty (or the port VPI_PTY_TCP names at run time)
--   PASS_TEXT,      a line the design prints that holds one ends the run
--   FAIL_TEXT       with status 0 or 1 (FAIL_TEXT wins), once the line is
--                   with the host, the transcript and the mirror; 64
--                   characters at most; "" off. With a PASS_TEXT, a run
--                   that ends without a verdict exits with status 1.
--                   Where a framework owns the run (under cocotb, or with
--                   VPI_PTY_VERDICT=report), a verdict ends nothing: it
--                   is said and set in the signal verdict (0 passed, 1
--                   failed) for the test to read, and the exit status
--                   stays the framework's
-- serial_in is the design's TX pin, sampled CLKS_PER_BIT/2 clocks after a
-- start bit's fall and every CLKS_PER_BIT clocks after that; a glitch is
-- ignored; a framing or parity error drops the frame with one warning
-- that gives the time with its unit. serial_out is the design's RX pin:
-- host bytes go out back to back, the first a whole character time after
-- the first clock (and WAIT_FOR_HOST's wait), so that none goes out during
-- a reset; a BREAK from a TCP client holds it low from a frame boundary
-- for two character times and as long as the client holds it, then high
-- for a whole character time, so that a receiver which started a frame
-- inside the BREAK ends it before the next byte, in its place among the
-- bytes. rts_n high holds host
-- bytes back (a design with a long reset holds it high until it is
-- ready), and is an RFC 2217 client's CTS; cts_n
-- is high while the pty is full and no host reads it. host_dtr_n and
-- host_rts_n are low while a TCP client asserts DTR and RTS (RFC 2217's
-- SET-CONTROL), high with a pty, without a client and once it leaves; a
-- change takes effect in its place among the bytes, and VPI_PTY_DTR=1 or
-- VPI_PTY_RTS=1 starts them low from time 0. SCRIPT names a script that
-- plays the host (as does VPI_PTY_SCRIPT at run time). A bad generic stops
-- the run at once with status 1 and opens no pty.
--
-- All of it is one clocked process: at each clock it counts down and tests
-- the line; the pty is polled once per character time while idle, paced
-- in wall time by the channel. While the next step is clocks away, the
-- process sleeps until half a clock before that step (or, while the
-- receiver waits for a start bit, until serial_in changes), and counts the
-- clocks that went by from the clock's period: an idle bridge wakes once
-- per character time and a frame once per bit, not at every clock, and
-- every step keeps its exact clock edge. A
-- run whose clock has stopped ends as it would without the bridge.
library ieee;
use ieee.std_logic_1164.all;

use std.textio.all;
use work.pty_finish.all;
use work.pty_pkg.all;

entity pty_uart is
  generic (
    CLKS_PER_BIT   : positive := 16;
    DATA_BITS      : positive := 8;
    PARITY         : string   := "none";
    STOP_BITS      : positive := 1;
    PATH_FILE      : string   := "";
    LINK           : string   := "";
    LOG_FILE       : string   := "";
    LOG_TO_CONSOLE : boolean  := false;
    LOG_TIME       : natural  := 0;
    LOG_INPUT      : natural  := 0;
    WAIT_FOR_HOST  : natural  := 0;
    PASS_TEXT      : string   := "";
    FAIL_TEXT      : string   := "";
    TCP            : string   := "";
    SCRIPT         : string   := ""
  );
  port (
    clk        : in  std_logic;
    serial_in  : in  std_logic;
    serial_out : out std_logic;
    rts_n      : in  std_logic := '0';
    cts_n      : out std_logic;
    -- The host's DTR# and RTS#, as a USB-serial adapter's pins: low while
    -- the client asserts them; leave them open if the design has no use
    -- for them.
    host_dtr_n : out std_logic;
    host_rts_n : out std_logic
  );
end entity;

architecture clocked of pty_uart is
  constant TEXT_MAX : natural := 64;
  -- The instance's path as the console shows it: GHDL's 'path_name ends
  -- in a colon, which would read as if something followed.
  function instance_path(path : string) return string is
  begin
    if path'length > 1 and path(path'right) = ':' then
      return path(path'left to path'right - 1);
    end if;
    return path;
  end function;
  constant NAME     : string := instance_path(pty_uart'path_name);

  -- 0 none, 1 even, 2 odd, 3 mark, 4 space; -1 not a parity name.
  function parity_kind_of(text : string) return integer is
  begin
    if text = "none" then return 0;
    elsif text = "even" then return 1;
    elsif text = "odd" then return 2;
    elsif text = "mark" then return 3;
    elsif text = "space" then return 4;
    end if;
    return -1;
  end function;

  constant PARITY_KIND   : integer := parity_kind_of(PARITY);
  constant PARITY_BITS   : natural := 1 - boolean'pos(PARITY_KIND <= 0);
  -- Clocks from one start bit to the next; 0 for settings that are refused.
  function char_clks_of return natural is
  begin
    if CLKS_PER_BIT > 100000000 or DATA_BITS > 8 or STOP_BITS > 2 then return 0; end if;
    return (1 + DATA_BITS + PARITY_BITS + STOP_BITS) * CLKS_PER_BIT;
  end function;
  constant CHAR_CLKS     : natural := char_clks_of;
  -- The transmitter's tx_left in a BREAK: its first character time, then
  -- the rest.
  constant TX_BREAK_FIRST : integer := -3;
  constant TX_BREAK      : integer := -2;

  -- Why the generics cannot be used; "" when they can.
  function setting_error return string is
  begin
    if CLKS_PER_BIT < 4 or CLKS_PER_BIT > 100000000 then
      return "CLKS_PER_BIT must be a number from 4 to 100000000, not " &
        integer'image(CLKS_PER_BIT);
    elsif DATA_BITS < 5 or DATA_BITS > 8 then
      return "DATA_BITS must be 5, 6, 7 or 8, not " & integer'image(DATA_BITS);
    elsif PARITY_KIND < 0 then
      return "PARITY must be ""none"", ""even"", ""odd"", ""mark"" or ""space"", not """ &
        PARITY & """";
    elsif STOP_BITS > 2 then
      return "STOP_BITS must be 1 or 2, not " & integer'image(STOP_BITS);
    elsif LOG_TIME > 1 then
      return "LOG_TIME must be 0 or 1, not " & integer'image(LOG_TIME);
    elsif LOG_INPUT > 1 then
      return "LOG_INPUT must be 0 or 1, not " & integer'image(LOG_INPUT);
    elsif PASS_TEXT'length > TEXT_MAX then
      return "PASS_TEXT has " & integer'image(PASS_TEXT'length) & " characters; it may have " &
        integer'image(TEXT_MAX) & " at most";
    elsif FAIL_TEXT'length > TEXT_MAX then
      return "FAIL_TEXT has " & integer'image(FAIL_TEXT'length) & " characters; it may have " &
        integer'image(TEXT_MAX) & " at most";
    end if;
    return "";
  end function;

  -- The parity bit of the low DATA_BITS bits of `data`.
  function parity_bit(data : natural) return std_logic is
    variable ones : natural := 0;
  begin
    for i in 0 to DATA_BITS - 1 loop
      ones := ones + (data / 2 ** i) mod 2;
    end loop;
    case PARITY_KIND is
      when 1 => if ones mod 2 = 1 then return '1'; else return '0'; end if;
      when 2 => if ones mod 2 = 0 then return '1'; else return '0'; end if;
      when 3 => return '1';
      when others => return '0';
    end case;
  end function;

  -- The largest unit, from 1 sec down to `smallest` (1 ps or 1 fs), in
  -- which `t` is 1 or more; `smallest` when there is none.
  function unit_of(t : time; smallest : time) return time is
  begin
    if t >= 1 sec then return 1 sec;
    elsif t >= 1 ms then return 1 ms;
    elsif t >= 1 us then return 1 us;
    elsif t >= 1 ns then return 1 ns;
    elsif t >= 1 ps or smallest = 1 ps then return 1 ps;
    end if;
    -- No literal below 1 ps: a run at a coarser time resolution
    -- (--time-resolution=ps, as cocotb's makefiles give) rejects it.
    return smallest;
  end function;

  function unit_name(unit : time) return string is
  begin
    if unit = 1 sec then return "s";
    elsif unit = 1 ms then return "ms";
    elsif unit = 1 us then return "us";
    elsif unit = 1 ns then return "ns";
    elsif unit = 1 ps then return "ps";
    end if;
    return "fs";
  end function;

  -- The simulation time in the largest unit in which it is 1 or more, with
  -- up to three decimals: "1.205 us".
  impure function time_text return string is
    variable unit : time;
    variable thousandths : natural;
  begin
    unit := unit_of(now, 1 ps);
    if unit / 1000 = 0 sec then
      -- A thousandth of the unit is below the time resolution.
      thousandths := now / unit * 1000;
    else
      thousandths := now / (unit / 1000);
    end if;
    if thousandths mod 1000 = 0 then
      return integer'image(thousandths / 1000) & " " & unit_name(unit);
    end if;
    return integer'image(thousandths / 1000) & "." &
      integer'image(thousandths mod 1000 / 100) & integer'image(thousandths mod 100 / 10) &
      integer'image(thousandths mod 10) & " " & unit_name(unit);
  end function;

  procedure say(text : string) is
    variable l : line;
  begin
    write(l, text);
    writeline(output, l);
  end procedure;

  -- A byte as the warnings show it: x"55".
  function hex(data : natural) return string is
    constant DIGITS : string(1 to 16) := "0123456789ABCDEF";
  begin
    return "x""" & DIGITS(data / 16 + 1) & DIGITS(data mod 16 + 1) & """";
  end function;

  function low_if(asserted : boolean) return std_logic is
  begin
    if asserted then return '0'; else return '1'; end if;
  end function;

  -- DTR and RTS as a console server's client holds them when the run
  -- starts: a board powered up with its adapter attached sees no edge.
  constant START_LINES  : integer := pty_modem_lines_at_start;
  signal tx_line        : std_logic := '1';
  signal dtr_line       : std_logic := low_if(START_LINES mod 2 = 1);
  signal rts_line       : std_logic := low_if(START_LINES / 2 mod 2 = 1);
  signal cts_line       : std_logic := '0';
  signal chan           : integer := 0;     -- this bridge's channel; 0: none
  -- The line's verdict where a framework owns the run: -1 until a verdict
  -- line or the script gives one, then 0 passed or 1 failed (the last).
  signal verdict        : integer := -1;
  signal ready          : boolean := false; -- the generics are good and the pty is open
  signal has_transcript : boolean := false;
  signal scripted       : boolean := false; -- a script plays the host: it gets the time
  signal log_time_on    : boolean := false; -- stamps: LOG_TIME or VPI_PTY_LOG_TIME=1
begin
  serial_out <= tx_line;
  cts_n <= cts_line;
  host_dtr_n <= dtr_line;
  host_rts_n <= rts_line;

  -- The start: check the generics, open the pty, keep the transcript. The
  -- pty opens a delta cycle after the checks of every bridge, so that one
  -- bridge's bad generic ends the run before any other has opened a pty.
  start : process
    constant ERROR : string := setting_error;
    variable opened : integer;
  begin
    if ERROR'length > 0 then
      say("pty_uart " & NAME & ": " & ERROR);
      finish_run(1);
      wait;
    end if;
    -- A bad script ends the run here too, before any bridge opens.
    pty_check_script(NAME, SCRIPT);
    wait for 0 ns;
    opened := pty_open_host(PATH_FILE, LINK, NAME, TCP, SCRIPT);
    chan <= opened;
    scripted <= pty_scripted_on(opened);
    if LOG_FILE'length > 0 then
      has_transcript <= pty_transcript_on(opened, LOG_FILE) /= 0;
    end if;
    -- The console mirror and the verdict texts: the channel does the
    -- line's work (and a run that ends before the design printed its
    -- PASS_TEXT does not pass).
    pty_console_options_on(opened, LOG_TO_CONSOLE, PASS_TEXT, FAIL_TEXT);
    -- Stamps and the host's side, in the transcript; stamps in the mirror.
    log_time_on <= pty_transcript_options_on(opened, LOG_TIME = 1, LOG_INPUT = 1) /= 0;
    -- For a TCP client that asks what the line's frame is.
    pty_line_format_on(opened, DATA_BITS, PARITY_KIND, STOP_BITS);
    ready <= true;
    wait;
  end process;

  bridge : process
    -- ---- host -> design
    variable tx_wait   : natural := 0;     -- clocks until the transmitter's next step
    variable tx_left   : integer := -1;    -- bits still to go; 0: stop bits next; -1: idle;
                                           -- -3, -2: in a BREAK
    variable tx_bits   : natural := 0;     -- the frame's data and parity bits, first lowest
    variable host_event : integer;         -- a poll's byte, PTY_BREAK_BEGINS, _ENDS or none
    variable sent      : integer;          -- what the channel answered a byte sent
    variable host_awaited : boolean := false;
    variable first_step : time := 0 ns;      -- the first step's time, for a script's clocks
    variable clock_period : time := 0 ns;    -- measured at the first poll; 0 ns: not yet
    variable design_ready_said : boolean := true;  -- rts_n as the channel last heard it
    -- ---- design -> host
    variable rx_wait   : natural := 0;     -- clocks until the receiver's next sample
    variable rx_state  : natural := 0;     -- 0 idle, 1 start, 2 data, 3 parity, 4 stop, 5 break
    variable rx_count  : natural := 0;
    variable rx_data   : natural := 0;
    variable rx_parity : std_logic := '0';
    variable cts_wait  : integer := -1;    -- clocks until the next look for CTS_N; -1 none
    variable full      : boolean;
    -- ---- sleeping through idle clocks
    variable period    : time := 0 ns;     -- between two clocks taken one after the other
    variable last_edge : time := 0 ns;     -- the clock taken last
    variable took_last : boolean := false; -- the clock before this one was taken too
    variable skip      : natural;          -- the clocks a sleep leaves out
    variable slept_whole : boolean := false;  -- the last sleep ran its length
    variable edge_now  : boolean := false; -- woken at a clock edge, taken at once
    impure function dropped_from return string is
    begin
      if has_transcript then return " (not sent to the host, not in the transcript)"; end if;
      return " (not sent to the host)";
    end function;

  begin
    -- clk = '1' after an event rather than rising_edge(clk): the same for a
    -- clock driven '0' and '1', at a third of the cost, paid at every clock.
    if not edge_now then
      wait until clk = '1';
    end if;
    edge_now := false;
    -- The period, between two clocks taken one after the other; checked at
    -- the clock after a whole sleep, and measured afresh if the clock
    -- changed its period meanwhile.
    if took_last then
      period := now - last_edge;
    elsif slept_whole and now - last_edge /= (skip + 1) * period then
      period := 0 ns;
    end if;
    last_edge := now;
    took_last := true;
    slept_whole := false;
    -- ---- host -> design: transmit on serial_out
    if tx_wait /= 0 then
      tx_wait := tx_wait - 1;
    elsif tx_left > 0 then
      if tx_bits mod 2 = 1 then tx_line <= '1'; else tx_line <= '0'; end if;
      tx_bits := tx_bits / 2;
      tx_left := tx_left - 1;
      tx_wait := CLKS_PER_BIT - 1;
    elsif tx_left = 0 then
      -- Up to the last clock of the stop bits: a waiting byte follows
      -- back to back.
      tx_line <= '1';
      tx_left := -1;
      tx_wait := STOP_BITS * CLKS_PER_BIT - 1;
    elsif tx_left = TX_BREAK_FIRST then
      tx_left := TX_BREAK;
      tx_wait := CHAR_CLKS - 1;
    elsif ready then
      if not host_awaited then
        -- At the first clock: every bridge has published its pty.
        host_awaited := true;
        first_step := now;
        if WAIT_FOR_HOST > 0 then
          pty_wait_host_since_open_on(chan, WAIT_FOR_HOST);
        end if;
        -- The line stays idle for a whole character time before the
        -- first frame: a design still in reset would miss a byte the host
        -- typed at once, and a receiver leaving reset inside a frame
        -- misframes every byte after it.
        tx_wait := CHAR_CLKS - 1;
      else
        -- A TCP client that follows the modem lines sees rts_n as CTS:
        -- told when it changes, at the transmitter's steps.
        if (rts_n = '1') = design_ready_said then
          design_ready_said := rts_n /= '1';
          pty_design_ready_on(chan, design_ready_said);
        end if;
        if tx_left = TX_BREAK or rts_n /= '1' then
          -- A script plays the host in simulation time: it is told the
          -- time and the clock count (from the clock's period, measured
          -- at the first two steps) before each poll.
          if scripted then
            if clock_period = 0 ns then
              clock_period := (now - first_step) / CHAR_CLKS;
            end if;
            if clock_period > 0 ns then
              pty_log_time_on(chan, now, (now - first_step) / clock_period);
            else
              pty_log_time_on(chan, now, 0);
            end if;
          end if;
          host_event := pty_poll_event_paced_on(chan);
          -- The time of what the host sent, for the transcript's log of it.
          if log_time_on and has_transcript and host_event /= PTY_NO_EVENT then
            pty_log_time_on(chan, now, 0);
          end if;
          if host_event = PTY_RUN_ENDS then
            finish_run(pty_script_status_on(chan));
          elsif host_event >= PTY_VERDICT_PASSED then
            -- The script's verdict, for the framework that owns the run.
            verdict <= host_event - PTY_VERDICT_PASSED;
            tx_wait := 0;
          elsif host_event >= PTY_DTR_ASSERTED then
            -- DTR or RTS, in its place among the bytes: what follows it
            -- is looked for at the next clock, and a BREAK goes on.
            if host_event = PTY_DTR_ASSERTED then dtr_line <= '0';
            elsif host_event = PTY_DTR_RELEASED then dtr_line <= '1';
            elsif host_event = PTY_RTS_ASSERTED then rts_line <= '0';
            else rts_line <= '1';
            end if;
            tx_wait := 0;
          elsif tx_left = TX_BREAK then
            -- Low until the client ends the BREAK, then high for a whole
            -- character time before the next frame: a receiver that
            -- started a frame inside the BREAK finishes it first.
            if host_event = PTY_BREAK_ENDS then
              tx_line <= '1';
              tx_left := -1;
              tx_wait := CHAR_CLKS - 1;
            else
              tx_wait := CHAR_CLKS - 1;
            end if;
          elsif host_event >= 0 and host_event < PTY_BREAK_BEGINS then
            tx_line <= '0';
            tx_bits := host_event mod 2 ** DATA_BITS;
            if PARITY_KIND /= 0 and parity_bit(tx_bits) = '1' then
              tx_bits := tx_bits + 2 ** DATA_BITS;
            end if;
            tx_left := DATA_BITS + PARITY_BITS;
            tx_wait := CLKS_PER_BIT - 1;
          elsif host_event = PTY_BREAK_BEGINS then
            -- A BREAK: low from this frame boundary for two character
            -- times, and as long as the client holds it.
            tx_line <= '0';
            tx_left := TX_BREAK_FIRST;
            tx_wait := CHAR_CLKS - 1;
          else
            tx_wait := CHAR_CLKS - 1;
          end if;
        end if;
      end if;
    end if;

    -- ---- design -> host: receive on serial_in
    if rx_wait /= 0 then
      rx_wait := rx_wait - 1;
    elsif rx_state = 0 then
      if serial_in = '0' and host_awaited then
        rx_state := 1;
        rx_wait := CLKS_PER_BIT / 2 - 2;
      end if;
    elsif rx_state = 5 then
      -- After a low stop bit: a low line is no new start bit.
      if serial_in = '1' then rx_state := 0; end if;
    else
      rx_wait := CLKS_PER_BIT - 1;
      case rx_state is
        when 1 =>
          -- A start bit that is high again by its middle was a glitch.
          if serial_in = '0' then
            rx_state := 2; rx_count := 0; rx_data := 0;
          else
            rx_state := 0; rx_wait := 0;
          end if;
        when 2 =>
          if serial_in = '1' then rx_data := rx_data + 2 ** rx_count; end if;
          rx_count := rx_count + 1;
          if rx_count = DATA_BITS then
            if PARITY_KIND /= 0 then rx_state := 3; else rx_state := 4; end if;
          end if;
        when 3 =>
          rx_parity := serial_in;
          rx_state := 4;
        when others =>
          rx_state := 0;
          rx_wait := 0;
          if serial_in /= '1' or (PARITY_KIND /= 0 and rx_parity /= parity_bit(rx_data)) then
            if serial_in /= '1' then
              rx_state := 5;
              say("pty_uart " & NAME & ": framing error at time " & time_text &
                  ": stop bit low, byte " & hex(rx_data) & " dropped" & dropped_from);
            else
              say("pty_uart " & NAME & ": parity error at time " & time_text & ": byte " &
                  hex(rx_data) & " dropped" & dropped_from);
            end if;
          else
            -- The byte goes to the host, the transcript and the console
            -- mirror; a line that holds PASS_TEXT or FAIL_TEXT ends the
            -- run, its verdict set as the exit status, or gives the
            -- verdict to the framework that owns the run.
            if log_time_on and (has_transcript or LOG_TO_CONSOLE) then
              pty_log_time_on(chan, now, 0);
            end if;
            sent := pty_bridge_send_on(chan, rx_data);
            if sent = PTY_RUN_ENDS then
              finish_run(pty_script_status_on(chan));
            elsif sent >= PTY_VERDICT_PASSED then
              verdict <= sent - PTY_VERDICT_PASSED;
            end if;
            cts_wait := 0;  -- CTS_N is looked at next clock
          end if;
      end case;
    end if;

    -- ---- flow control: CTS_N
    if cts_wait > 0 then
      cts_wait := cts_wait - 1;
    elsif cts_wait = 0 then
      full := pty_can_send_on(chan) = 0;
      if full then cts_line <= '1'; cts_wait := CHAR_CLKS - 1;
      else cts_line <= '0'; cts_wait := -1;
      end if;
    end if;

    -- ---- sleeping through the clocks at which nothing is due
    -- While the receiver waits for a start bit, until the next step or a
    -- change of serial_in; in a frame, until the next step, since the
    -- receiver samples at its clocks only. Only where the time resolution
    -- can express half a clock.
    if host_awaited and tx_wait > 1 and cts_wait /= 0 and period / 2 > 0 ns and
       ((rx_state = 0 and rx_wait = 0 and serial_in = '1') or
        (rx_state >= 1 and rx_state <= 4 and rx_wait > 1)) then
      skip := tx_wait;
      if cts_wait > 0 and cts_wait < skip then skip := cts_wait; end if;
      if rx_state /= 0 and rx_wait < skip then skip := rx_wait; end if;
      if rx_state = 0 then
        wait on serial_in for skip * period + period / 2;
      else
        wait for skip * period + period / 2;
      end if;
      if now - last_edge < skip * period + period / 2 then
        -- Woken by serial_in: the clocks whose edges have gone by. A
        -- change at an edge's own time comes after that edge, as a design
        -- drives its TX from the clock, unless the edge is in this very
        -- delta: that clock is taken now.
        skip := (now - last_edge) / period;
        if clk'event and clk = '1' then
          skip := skip - 1;
          edge_now := true;
        end if;
      else
        slept_whole := true;
      end if;
      tx_wait := tx_wait - skip;
      if cts_wait > 0 then cts_wait := cts_wait - skip; end if;
      if rx_state /= 0 then rx_wait := rx_wait - skip; end if;
      took_last := false;
    end if;
  end process;
end architecture;
