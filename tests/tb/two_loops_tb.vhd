-- Two VHDL bridges in one run, each looped on itself, each with a pty,
-- slave-path file, link and transcript of its own in the folder the run
-- starts in: uart0.pty, uart0, uart0.log and uart1.pty, uart1, uart1.log.
library ieee;
use ieee.std_logic_1164.all;

entity two_loops_tb is
end entity;

architecture loopback of two_loops_tb is
  signal clk : std_logic := '0';
  signal lines : std_logic_vector(0 to 1);
begin
  clk <= not clk after 5 ns;

  uart : for k in 0 to 1 generate
    constant DIGIT : string(1 to 1) := integer'image(k);
  begin
    bridge : entity work.pty_uart
      generic map (
        CLKS_PER_BIT => 8, PATH_FILE => "uart" & DIGIT & ".pty", LINK => "uart" & DIGIT,
        LOG_FILE => "uart" & DIGIT & ".log")
      port map (clk => clk, serial_in => lines(k), serial_out => lines(k), cts_n => open);
  end generate;
end architecture;
