-- A bridge whose host is the script its SCRIPT generic names
-- (param.script in the folder the run starts in), its serial_out wired
-- back to its serial_in: the twin of script_param_tb.v.
library ieee;
use ieee.std_logic_1164.all;

entity script_param_tb is
  generic (SCRIPT : string := "param.script");
end entity;

architecture loopback of script_param_tb is
  signal clk       : std_logic := '0';
  signal loop_line : std_logic;
begin
  clk <= not clk after 5 ns;

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => 8, SCRIPT => SCRIPT)
    port map (clk => clk, serial_in => loop_line, serial_out => loop_line, cts_n => open);
end architecture;
