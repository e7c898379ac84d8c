-- The UART example as a VUnit test bench (run.py): VUnit runs the test and
-- checks the design, while the bridge serves the host that the run names,
-- a script (upcase.script, through VPI_PTY_SCRIPT) or a pyserial client.
-- The bridge's PASS_TEXT line is a verdict for VUnit's run, which says so
-- with VPI_PTY_VERDICT=report: it never ends the test nor sets its status.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

library vunit_lib;
context vunit_lib.vunit_context;

entity tb_uart is
  generic (
    runner_cfg : string;
    PATH_FILE  : string := "tb_uart.pty"
  );
end entity;

architecture test of tb_uart is
  constant CLKS_PER_BIT : positive := 16;
  signal clk : std_logic := '0';
  signal tx, rx, eot : std_logic;
begin
  clk <= not clk after 5 ns;

  dut : entity work.upcase
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => rx, tx => tx, eot => eot);

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE, PASS_TEXT => "PASS")
    port map (clk => clk, serial_in => tx, serial_out => rx, cts_n => open,
              host_dtr_n => open, host_rts_n => open);

  main : process
    constant BIT_TIME : time := CLKS_PER_BIT * 10 ns;
    constant ANSWER : string := "HELLO, PASS";
    variable byte : std_logic_vector(7 downto 0);
  begin
    test_runner_setup(runner, runner_cfg);
    while test_suite loop
      if run("the design answers the host") then
        -- "hello, pass" comes back upper-cased: each frame of the
        -- design's TX pin, sampled at the middle of its bits.
        for i in ANSWER'range loop
          wait until tx = '0' for 10 ms;
          check_equal(tx, '0', "a start bit for " & ANSWER(i));
          wait for BIT_TIME / 2;
          for b in 0 to 7 loop
            wait for BIT_TIME;
            byte(b) := tx;
          end loop;
          check_equal(character'val(to_integer(unsigned(byte))), ANSWER(i));
          wait for BIT_TIME;  -- the stop bit
        end loop;
      end if;
    end loop;
    test_runner_cleanup(runner);
  end process;
end architecture;
