-- The UART example in VHDL: the upcase design, its UART pins wired to a
-- host pty through pty_uart. Type into picocom and every letter comes back
-- upper case; Ctrl-D ends the simulation.
--   -gPATH_FILE=FILE  the slave-path file (default uart_tb_ghdl.pty, in the
--                     folder it runs in)
--   -gLOG_FILE=FILE   transcript of what the design sent (default
--                     uart_tb_ghdl.log, likewise)
--   -gWAIT_FOR_HOST=N seconds to hold the start for a host
--   -gTCP=ADDRESS     "[telnet:][HOST:]PORT": a TCP port instead of a pty
library ieee;
use ieee.std_logic_1164.all;

use std.env.all;
use std.textio.all;

entity uart_tb is
  generic (
    CLKS_PER_BIT  : positive := 16;
    PATH_FILE     : string   := "uart_tb_ghdl.pty";
    LOG_FILE      : string   := "uart_tb_ghdl.log";
    WAIT_FOR_HOST : natural  := 0;
    TCP           : string   := ""
  );
end entity;

architecture example of uart_tb is
  signal clk       : std_logic := '0';
  signal design_tx : std_logic;
  signal design_rx : std_logic;
  signal eot       : std_logic;
begin
  clk <= not clk after 5 ns;

  dut : entity work.upcase
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => design_rx, tx => design_tx, eot => eot);

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE, LOG_FILE => LOG_FILE,
                 WAIT_FOR_HOST => WAIT_FOR_HOST, TCP => TCP)
    port map (clk => clk, serial_in => design_tx, serial_out => design_rx, cts_n => open);

  process
    variable l : line;
  begin
    wait until eot = '1';
    write(l, "uart_tb: Ctrl-D received at time " & to_string(now / 1 ns) & " ns, finishing");
    writeline(output, l);
    finish(0);
  end process;
end architecture;
