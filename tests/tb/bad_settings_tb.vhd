-- A bridge with settings from generics, CLKS_PER_BIT given as CLKS /
-- DIVISOR as CLK_HZ / BAUD is in a user's testbench; the twin of
-- bad_settings_tb.v.
library ieee;
use ieee.std_logic_1164.all;

entity bad_settings_tb is
  generic (
    CLKS      : integer  := 16;
    DIVISOR   : positive := 1;
    DATA_BITS : integer  := 8;
    PARITY    : string   := "none";
    STOP_BITS : integer  := 1;
    PASS_TEXT : string   := "";
    FAIL_TEXT : string   := "";
    LOG_TIME  : natural  := 0;
    LOG_INPUT : natural  := 0
  );
end entity;

architecture settings of bad_settings_tb is
  signal clk : std_logic := '0';
begin
  clk <= not clk after 5 ns;

  -- Nothing listens on serial_out: the run must stop before any byte. A
  -- good bridge comes first, which must not open its pty either.
  good : entity work.pty_uart
    generic map (PATH_FILE => "good.pty", LINK => "good")
    port map (clk => clk, serial_in => '1', serial_out => open, cts_n => open);

  bridge : entity work.pty_uart
    generic map (
      CLKS_PER_BIT => CLKS / DIVISOR, DATA_BITS => DATA_BITS, PARITY => PARITY,
      STOP_BITS => STOP_BITS, PATH_FILE => "slave.pty", PASS_TEXT => PASS_TEXT,
      FAIL_TEXT => FAIL_TEXT, LOG_TIME => LOG_TIME, LOG_INPUT => LOG_INPUT)
    port map (clk => clk, serial_in => '1', serial_out => open, cts_n => open);
end architecture;
