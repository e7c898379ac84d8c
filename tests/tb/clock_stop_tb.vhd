-- A bridge whose clock stops after 2000 clocks, with nothing else to do:
-- the run must end as it would without the bridge, unless the bridge
-- awaits a verdict (a PASS_TEXT), which never came.
library ieee;
use ieee.std_logic_1164.all;

entity clock_stop_tb is
  generic (PASS_TEXT : string := "");
end entity;

architecture stops of clock_stop_tb is
  signal clk       : std_logic := '0';
  signal loop_line : std_logic;
begin
  process
  begin
    for k in 1 to 4000 loop
      wait for 5 ns;
      clk <= not clk;
    end loop;
    wait;
  end process;

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => 8, PATH_FILE => "slave.pty", LOG_FILE => "transcript.log",
                 PASS_TEXT => PASS_TEXT)
    port map (clk => clk, serial_in => loop_line, serial_out => loop_line, cts_n => open);
end architecture;
