-- The twin of stamp_tb.v: drives the bridge's serial_in by hand with lines
-- at known clocks, "one\n" from clock 100, "two\r\n" from clock 2000 and
-- "end" (no newline) from clock 4000, 8N1 at 8 clocks per bit; the bridge
-- takes each line's first byte at clock 175, 2075 and 4075, at 10 ns a
-- clock from 5 ns. The run finishes at clock 6000.
--   WAIT_HOST  the second line starts 500 clocks after the first start bit
--              the bridge sends the design, the third 2000 clocks later
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

use std.env.all;

entity stamp_tb is
  generic (
    PATH_FILE : string  := "slave.pty";
    LOG_FILE  : string  := "transcript.log";
    LOG_TIME  : natural := 1;
    LOG_INPUT : natural := 1;
    WAIT_HOST : boolean := false
  );
end entity;

architecture driven of stamp_tb is
  constant TEXT : string := "one" & LF & "two" & CR & LF & "end";
  signal clk       : std_logic := '0';
  signal line      : std_logic := '1';
  signal from_host : std_logic;
  signal clock     : natural := 0;
  signal second    : natural := 2000;
  signal third     : natural := 4000;
  signal waiting   : boolean := WAIT_HOST;
begin
  clk <= not clk after 5 ns;

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => 8, PATH_FILE => PATH_FILE, LOG_FILE => LOG_FILE,
                 LOG_TO_CONSOLE => true, LOG_TIME => LOG_TIME, LOG_INPUT => LOG_INPUT)
    port map (clk => clk, serial_in => line, serial_out => from_host, cts_n => open);

  process (clk)
  begin
    if rising_edge(clk) then clock <= clock + 1; end if;
  end process;

  process (from_host)
  begin
    if falling_edge(from_host) and waiting then
      waiting <= false;
      second <= clock + 500;
      third <= clock + 2500;
    end if;
  end process;

  -- At falling edges, clear of the bridge's sampling.
  process (clk)
    variable next_byte : natural := 0;  -- 0-based index into TEXT
    variable bit_index : integer := -1;
    variable countdown : natural := 0;
    variable current   : std_logic_vector(7 downto 0);
    impure function start_clock(n : natural) return natural is
    begin
      if n < 4 then return 100 + 80 * n;
      elsif n < 9 then return second + 80 * (n - 4);
      end if;
      return third + 80 * (n - 9);
    end function;
  begin
    if falling_edge(clk) then
      if bit_index >= 0 and countdown > 0 then
        countdown := countdown - 1;
      elsif bit_index >= 0 then
        bit_index := bit_index + 1;
        countdown := 7;
        if bit_index <= 8 then line <= current(bit_index - 1);
        elsif bit_index = 9 then line <= '1';
        else
          bit_index := -1;
          next_byte := next_byte + 1;
        end if;
      end if;
      if bit_index < 0 and next_byte < TEXT'length and not (waiting and next_byte >= 4) and
         clock = start_clock(next_byte) - 1 then
        current := std_logic_vector(to_unsigned(character'pos(TEXT(next_byte + 1)), 8));
        line <= '0';
        bit_index := 0;
        countdown := 7;
      end if;
      if clock = third + 2000 and not waiting then finish(0); end if;
    end if;
  end process;
end architecture;
