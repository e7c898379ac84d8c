-- The UART example as the top of a cocotb test (test_uart.py), in VHDL:
-- the upcase design and the bridge, with the clock from cocotb. A line the
-- design prints that holds PASS or FAIL is the bridge's verdict, which
-- cocotb reads from bridge.verdict; the run is cocotb's to end.
library ieee;
use ieee.std_logic_1164.all;

entity uart_cocotb is
  generic (
    CLKS_PER_BIT : positive := 16;
    PATH_FILE    : string   := "uart_cocotb.pty"
  );
  port (
    clk       : in  std_logic;
    design_tx : out std_logic;  -- for cocotb to watch
    design_rx : out std_logic;
    eot       : out std_logic   -- the design took a Ctrl-D: cocotb ends the run, if it will
  );
end entity;

architecture example of uart_cocotb is
  signal tx, rx : std_logic;
begin
  dut : entity work.upcase
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => rx, tx => tx, eot => eot);

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE, PASS_TEXT => "PASS",
                 FAIL_TEXT => "FAIL")
    port map (clk => clk, serial_in => tx, serial_out => rx, cts_n => open,
              host_dtr_n => open, host_rts_n => open);

  design_tx <= tx;
  design_rx <= rx;
end architecture;
