-- A design that prints a banner at start, whether or not a host is there,
-- then answers every byte upper-cased (the UART example's design); the
-- twin of banner_tb.v. The banner goes out through a UART transmitter of
-- its own; Ctrl-D ends the run.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

use std.env.all;
use work.tb_console.all;

entity banner_tb is
  generic (
    CLKS_PER_BIT   : positive := 8;
    PATH_FILE      : string   := "";
    LOG_FILE       : string   := "";
    LOG_TO_CONSOLE : boolean  := false;
    WAIT_FOR_HOST  : natural  := 0;
    PASS_TEXT      : string   := "";
    FAIL_TEXT      : string   := ""
  );
end entity;

architecture design of banner_tb is
  constant BANNER : string := "Hello from the design" & CR & LF;

  signal clk          : std_logic := '0';
  signal design_tx    : std_logic;
  signal design_rx    : std_logic;
  signal eot          : std_logic;
  signal banner_done  : boolean := false;
  signal banner_start : std_logic := '0';
  signal banner_byte  : std_logic_vector(7 downto 0) := (others => '0');
  signal banner_tx    : std_logic;
  signal banner_ready : std_logic;
  signal to_bridge    : std_logic;
  signal sent         : natural := 0;
begin
  clk <= not clk after 5 ns;

  dut : entity work.upcase
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => design_rx, tx => design_tx, eot => eot);

  banner_uart : entity work.uart_tx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, start => banner_start, data => banner_byte, tx => banner_tx,
              ready => banner_ready);

  process (clk)
  begin
    if rising_edge(clk) then
      banner_start <= '0';
      if not banner_done and banner_ready = '1' and banner_start = '0' then
        if sent = BANNER'length then
          banner_done <= true;
        else
          banner_byte <= std_logic_vector(to_unsigned(character'pos(BANNER(sent + 1)), 8));
          banner_start <= '1';
          sent <= sent + 1;
        end if;
      end if;
    end if;
  end process;

  to_bridge <= design_tx when banner_done else banner_tx;

  bridge : entity work.pty_uart
    generic map (
      CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE, LOG_FILE => LOG_FILE,
      LOG_TO_CONSOLE => LOG_TO_CONSOLE, WAIT_FOR_HOST => WAIT_FOR_HOST,
      PASS_TEXT => PASS_TEXT, FAIL_TEXT => FAIL_TEXT)
    port map (clk => clk, serial_in => to_bridge, serial_out => design_rx, cts_n => open);

  -- The clock at which the first host byte's start bit reached the
  -- design: a host that typed at once must not reach it in its first
  -- character time, when a design may still be in reset.
  process (clk)
    variable clocks : natural := 0;
    variable first_frame_seen : boolean := false;
  begin
    if rising_edge(clk) then
      if not first_frame_seen and design_rx = '0' then
        first_frame_seen := true;
        say("first host frame at clock " & integer'image(clocks));
      end if;
      clocks := clocks + 1;
    end if;
  end process;

  process
  begin
    wait until eot = '1';
    finish(0);
  end process;
end architecture;
