-- The bridge in front of a design whose own UART answers every byte
-- unchanged, a BREAK with "!" and a change of the host's DTR or RTS with
-- "D", "d", "R" or "r" (see break_echo.vhd), possibly at a bit
-- timing of its own; the twin of
-- uart_loop_tb.v. With WITH_BRIDGE false the design's RX is tied high
-- instead, as a yardstick for the bridge's cost.
--   CLOCKS          finish after that many clocks; 0: run until killed
--   DESIGN_HALF_PS  half period of the design's clock in ps (the bridge's
--                   is 5000): sets the design's bit timing
--   REARM           the design's receiver looks for a start bit at once
--                   after a low stop bit, inside a BREAK (see break_echo)
library ieee;
use ieee.std_logic_1164.all;

use std.env.all;

entity uart_loop_tb is
  generic (
    CLKS_PER_BIT   : positive := 16;
    WITH_BRIDGE    : boolean  := true;
    PATH_FILE      : string   := "slave.pty";
    CLOCKS         : natural  := 0;
    DESIGN_HALF_PS : positive := 5000;
    TCP            : string   := "";  -- the bridge's TCP: "" a pty
    REARM          : boolean  := false;
    MODEM          : boolean  := false   -- answer DTR and RTS changes (see break_echo)
  );
end entity;

architecture loopback of uart_loop_tb is
  signal clk        : std_logic := '0';
  signal design_clk : std_logic := '0';
  signal design_tx  : std_logic;
  signal design_rx  : std_logic;
  signal host_dtr_n : std_logic := '1';
  signal host_rts_n : std_logic := '1';
  signal clock      : natural := 0;
begin
  clk <= not clk after 5 ns;
  design_clk <= not design_clk after DESIGN_HALF_PS * 1 ps;

  dut : entity work.break_echo
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, REARM => REARM, MODEM => MODEM)
    port map (clk => design_clk, rx => design_rx, tx => design_tx, dtr_n => host_dtr_n,
              rts_n => host_rts_n);

  bridged : if WITH_BRIDGE generate
    bridge : entity work.pty_uart
      generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE, TCP => TCP)
      port map (clk => clk, serial_in => design_tx, serial_out => design_rx, cts_n => open,
                host_dtr_n => host_dtr_n, host_rts_n => host_rts_n);
  else generate
    design_rx <= '1';
  end generate;

  -- CLOCKS: finish at that clock.
  process (clk)
  begin
    if rising_edge(clk) and CLOCKS /= 0 then
      clock <= clock + 1;
      if clock + 1 = CLOCKS then finish(0); end if;
    end if;
  end process;
end architecture;
