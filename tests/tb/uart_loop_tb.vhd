-- The VHDL bridge looped on itself: what it sends on serial_out comes back
-- on serial_in, so every byte a host sends returns to it, in the frame
-- format of the generics, through the bridge's transmitter and receiver.
-- The run ends by the bridge's verdict, or when the host closes nothing:
-- the test ends it.
library ieee;
use ieee.std_logic_1164.all;

entity uart_loop_tb is
  generic (
    CLKS_PER_BIT   : positive := 8;
    DATA_BITS      : positive := 8;
    PARITY         : string   := "none";
    STOP_BITS      : positive := 1;
    PATH_FILE      : string   := "slave.pty";
    LINK           : string   := "";
    WAIT_FOR_HOST  : natural  := 0;
    LOG_FILE       : string   := "";
    LOG_TO_CONSOLE : boolean  := false;
    PASS_TEXT      : string   := "";
    FAIL_TEXT      : string   := ""
  );
end entity;

architecture loopback of uart_loop_tb is
  signal clk : std_logic := '0';
  signal line : std_logic;
begin
  clk <= not clk after 5 ns;

  bridge : entity work.pty_uart
    generic map (
      CLKS_PER_BIT => CLKS_PER_BIT, DATA_BITS => DATA_BITS, PARITY => PARITY,
      STOP_BITS => STOP_BITS, PATH_FILE => PATH_FILE, LINK => LINK,
      WAIT_FOR_HOST => WAIT_FOR_HOST, LOG_FILE => LOG_FILE,
      LOG_TO_CONSOLE => LOG_TO_CONSOLE, PASS_TEXT => PASS_TEXT, FAIL_TEXT => FAIL_TEXT)
    port map (clk => clk, serial_in => line, serial_out => line, cts_n => open);
end architecture;
