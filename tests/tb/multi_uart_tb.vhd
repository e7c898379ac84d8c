-- COUNT designs (xor_echo.vhd) side by side, each with its own UART and its
-- own bridge; the twin of multi_uart_tb.v. Design k answers every byte XOR
-- (k + 1) * x"11", so a host can tell its own design's answers from any
-- other's. Bridge k writes its slave's path into uartK.pty, links uartK to
-- the slave and keeps its transcript in uartK.log, all in the folder the
-- simulation runs in. Ctrl-D (x"04") to any design ends the run; it is not
-- answered.
--   CLOCKS  finish after that many clocks at the latest; 0 never
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

use std.env.all;

entity multi_uart_tb is
  generic (
    COUNT         : positive := 2;
    CLKS_PER_BIT  : positive := 16;
    PASS_TEXT     : string   := "";  -- every bridge's
    WAIT_FOR_HOST : natural  := 0;   -- every bridge's
    CLOCKS        : natural  := 0
  );
end entity;

architecture designs of multi_uart_tb is
  signal clk   : std_logic := '0';
  signal eot   : std_logic_vector(0 to COUNT - 1);
  signal clock : natural := 0;
begin
  clk <= not clk after 5 ns;

  uart : for k in 0 to COUNT - 1 generate
    constant DIGIT : string(1 to 1) := integer'image(k);
    signal design_tx, design_rx : std_logic;
  begin
    dut : entity work.xor_echo
      generic map (CLKS_PER_BIT => CLKS_PER_BIT,
                   MASK => std_logic_vector(to_unsigned(17 * (k + 1), 8)))
      port map (clk => clk, rx => design_rx, tx => design_tx, eot => eot(k));
    bridge : entity work.pty_uart
      generic map (
        CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => "uart" & DIGIT & ".pty",
        LINK => "uart" & DIGIT, LOG_FILE => "uart" & DIGIT & ".log",
        PASS_TEXT => PASS_TEXT, WAIT_FOR_HOST => WAIT_FOR_HOST)
      port map (clk => clk, serial_in => design_tx, serial_out => design_rx, cts_n => open);
  end generate;

  -- Any design's Ctrl-D, or CLOCKS, ends the run.
  process (clk)
  begin
    if rising_edge(clk) then
      clock <= clock + 1;
      if eot /= (eot'range => '0') or clock + 1 = CLOCKS then finish(0); end if;
    end if;
  end process;
end architecture;
