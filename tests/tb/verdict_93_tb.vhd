-- A VHDL-93 testbench, analysed under --std=93c and --std=02 with the
-- bridge, hdl/pty_finish_93.vhd and the UART example's design. A signal
-- named `force`, a word -2008 reserves, makes it a design that -2008
-- refuses. The bridge's verdict texts end the run; nothing else does.
--   PATH_FILE, CLKS_PER_BIT  the bridge's
library ieee;
use ieee.std_logic_1164.all;

entity verdict_93_tb is
  generic (
    PATH_FILE    : string  := "slave.pty";
    CLKS_PER_BIT : integer := 8
  );
end entity;

architecture design of verdict_93_tb is
  signal clk       : std_logic := '0';
  signal design_tx : std_logic;
  signal design_rx : std_logic;
  signal force     : std_logic;
begin
  clk <= not clk after 5 ns;

  dut : entity work.upcase
    generic map (CLKS_PER_BIT => 8)
    port map (clk => clk, rx => force, tx => design_tx, eot => open);

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE,
                 PASS_TEXT => "PASSED", FAIL_TEXT => "FAILED")
    port map (clk => clk, serial_in => design_tx, serial_out => design_rx, cts_n => open);

  force <= design_rx;
end architecture;
