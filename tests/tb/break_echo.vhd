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
  generic (CLKS_PER_BIT : positive := 16; REARM : boolean := false);
  port (
    clk : in  std_logic;
    rx  : in  std_logic;
    tx  : out std_logic
  );
end entity;

architecture rtl of break_echo is
  constant FRAME_CLKS : natural := 10 * CLKS_PER_BIT;
  signal answer      : std_logic_vector(7 downto 0) := (others => '0');
  signal have_answer : std_logic := '0';
  signal tx_ready    : std_logic;
  signal tx_start    : std_logic;
begin
  tx_start <= have_answer and tx_ready;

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
      if tx_start = '1' then have_answer <= '0'; end if;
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
                answer <= std_logic_vector(to_unsigned(character'pos('~'), 8));
              else
                answer <= data;
              end if;
              short_mark := false;
              have_answer <= '1';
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
              answer <= std_logic_vector(to_unsigned(character'pos('!'), 8));
            else
              answer <= std_logic_vector(to_unsigned(character'pos('?'), 8));
            end if;
            have_answer <= '1';
            state := IDLE;
            after_break := true;
            high := 1;
          end if;
      end case;
    end if;
  end process;
end architecture;
