-- The design of uart_loop_tb, the twin of break_echo.v: answers every byte
-- unchanged, and a BREAK (the line low through a whole frame and past it)
-- with one byte, "!" when the line stayed low for at least two frame
-- times, "?" when it did not; a byte whose start bit came less than a
-- frame time after a BREAK ended is answered "~" instead (a receiver that
-- re-armed inside the BREAK would still have been in a frame). Its
-- receiver waits for the line to go high
-- again after a BREAK before it looks for the next frame; with REARM, as
-- many a published core does, it drops a frame whose stop bit is low and
-- looks for the next start bit at once, inside the BREAK.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity break_echo is
  generic (CLKS_PER_BIT : positive := 16; REARM : boolean := false; MODEM : boolean := false);
  port (
    clk   : in  std_logic;
    rx    : in  std_logic;
    tx    : out std_logic;
    dtr_n : in  std_logic := '1';
    rts_n : in  std_logic := '1'
  );
end entity;

architecture rtl of break_echo is
  constant FRAME_CLKS : natural := 10 * CLKS_PER_BIT;
  -- The answers waiting for the transmitter, in order.
  type queue_type is array (0 to 7) of std_logic_vector(7 downto 0);
  signal queue       : queue_type := (others => (others => '0'));
  signal head, tail  : natural range 0 to 7 := 0;
  signal rx_answer   : std_logic_vector(7 downto 0) := (others => '0');
  signal rx_push     : boolean := false;
  signal answer      : std_logic_vector(7 downto 0);
  signal have_answer : std_logic;
  signal tx_ready    : std_logic;
  signal tx_start    : std_logic;
  function char(c : character) return std_logic_vector is
  begin
    return std_logic_vector(to_unsigned(character'pos(c), 8));
  end function;
begin
  answer <= queue(head);
  have_answer <= '1' when head /= tail else '0';
  tx_start <= have_answer and tx_ready;

  -- With MODEM, DTR# and RTS# changes after the first clock, answered in order with
  -- the receiver's answers: "D" DTR asserted, "d" released, "R" and "r".
  answers : process (clk)
    variable t : natural range 0 to 7;
    variable primed : boolean := false;
    variable dtr_q, rts_q : std_logic := '1';
  begin
    if rising_edge(clk) then
      t := tail;
      if tx_start = '1' then head <= (head + 1) mod 8; end if;
      if primed and dtr_n /= dtr_q then
        if dtr_n = '1' then queue(t) <= char('d'); else queue(t) <= char('D'); end if;
        t := (t + 1) mod 8;
      end if;
      if primed and rts_n /= rts_q then
        if rts_n = '1' then queue(t) <= char('r'); else queue(t) <= char('R'); end if;
        t := (t + 1) mod 8;
      end if;
      if rx_push then
        queue(t) <= rx_answer;
        t := (t + 1) mod 8;
      end if;
      tail <= t;
      dtr_q := dtr_n;
      rts_q := rts_n;
      primed := MODEM;
    end if;
  end process;

  transmitter : entity work.uart_tx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, start => tx_start, data => answer, tx => tx, ready => tx_ready);

  process (clk)
    type state_type is (IDLE, START, DATA_BITS, STOP, BREAK);
    variable state : state_type := IDLE;
    variable sync  : std_logic_vector(1 downto 0) := "11";
    variable rx_s  : std_logic;
    variable count : natural := 0;  -- clocks into the current bit
    variable low   : natural := 0;  -- clocks since the frame's start bit began
    variable high  : natural := 0;  -- clocks the line has been high since a BREAK ended
    variable after_break, short_mark : boolean := false;
    variable index : natural := 0;
    variable data  : std_logic_vector(7 downto 0) := (others => '0');
  begin
    if rising_edge(clk) then
      rx_s := sync(1);
      sync := sync(0) & rx;
      rx_push <= false;
      if state /= IDLE then low := low + 1; end if;
      case state is
        when IDLE =>
          if rx_s = '0' then
            count := 0;
            low := 1;
            state := START;
            if after_break then short_mark := high < FRAME_CLKS - CLKS_PER_BIT / 2; end if;
            after_break := false;
          elsif after_break then
            high := high + 1;
          end if;
        when START =>
          if count = CLKS_PER_BIT / 2 - 1 then
            count := 0;
            index := 0;
            if rx_s = '1' then state := IDLE; else state := DATA_BITS; end if;
          else
            count := count + 1;
          end if;
        when DATA_BITS =>
          if count = CLKS_PER_BIT - 1 then
            count := 0;
            data(index) := rx_s;
            index := index + 1;
            if index = 8 then state := STOP; end if;
          else
            count := count + 1;
          end if;
        when STOP =>
          if count = CLKS_PER_BIT - 1 then
            count := 0;
            if rx_s = '1' then
              if short_mark then
                rx_answer <= char('~');
              else
                rx_answer <= data;
              end if;
              short_mark := false;
              rx_push <= true;
              state := IDLE;
            elsif data = x"00" and not REARM then
              state := BREAK;
            else
              state := IDLE;  -- a framing error: dropped
            end if;
          else
            count := count + 1;
          end if;
        when BREAK =>
          if rx_s = '1' then
            -- low counts this clock too.
            if low > 2 * FRAME_CLKS then
              rx_answer <= char('!');
            else
              rx_answer <= char('?');
            end if;
            rx_push <= true;
            state := IDLE;
            after_break := true;
            high := 1;
          end if;
      end case;
    end if;
  end process;
end architecture;
