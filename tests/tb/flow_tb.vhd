-- A design whose UART (the example's uart_rx and uart_tx) honours RTS/CTS,
-- wired to the bridge's rts_n and cts_n; the twin of flow_tb.v.
--   BUSY  the design has room for one byte: on each byte it raises RTS_N,
--         stays busy BUSY character times, sends the byte back, and lowers
--         RTS_N; a byte that comes while it is busy is lost, and said
--         ("design: overrun")
--   SEND  the design sends SEND bytes 0, 1, 2, ... (mod 256), each only while
--         CTS_N is low, and says when it first finds CTS_N high; then it
--         ends the run at the next byte it gets; -1 never
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

use std.env.all;
use work.tb_console.all;

entity flow_tb is
  generic (
    CLKS_PER_BIT : positive := 16;
    PATH_FILE    : string   := "slave.pty";
    BUSY         : natural  := 0;
    SEND         : integer  := -1
  );
end entity;

architecture design of flow_tb is
  signal clk         : std_logic := '0';
  signal to_design   : std_logic;
  signal from_design : std_logic;
  signal cts_n       : std_logic;
  signal rts_n       : std_logic := '0';
  signal tx_ready    : std_logic;
  signal tx_start    : std_logic := '0';
  signal tx_data     : std_logic_vector(7 downto 0) := (others => '0');
  signal rx_valid    : std_logic;
  signal rx_data     : std_logic_vector(7 downto 0);
  signal sent        : natural := 0;
begin
  clk <= not clk after 5 ns;

  receiver : entity work.uart_rx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => to_design, data => rx_data, valid => rx_valid);
  transmitter : entity work.uart_tx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, start => tx_start, data => tx_data, tx => from_design, ready => tx_ready);
  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE)
    port map (clk => clk, serial_in => from_design, serial_out => to_design, rts_n => rts_n,
              cts_n => cts_n);

  -- The design's own signals change at falling edges, clear of the rising
  -- ones at which everything samples. A byte starts once CTS_N is low and
  -- the transmitter is free, with tx_start high for one clock.
  process (clk)
    variable told_cts  : boolean := false;
    variable holding   : boolean := false;  -- BUSY: a byte is held, RTS_N high
    variable held      : std_logic_vector(7 downto 0) := (others => '0');
    variable busy_wait : natural := 0;

    procedure try_send(value : std_logic_vector(7 downto 0)) is
    begin
      if cts_n = '0' and tx_ready = '1' then
        tx_data <= value;
        tx_start <= '1';
      elsif cts_n = '1' and tx_ready = '1' and not told_cts then
        say("design: waiting for CTS");
        told_cts := true;
      end if;
    end procedure;
  begin
    if falling_edge(clk) then
      if rx_valid = '1' and holding then
        say("design: overrun, byte x""" & to_hstring(rx_data) & """ lost");
      end if;
      if tx_start = '1' then
        tx_start <= '0';
        sent <= sent + 1;
        holding := false;
        rts_n <= '0';
      elsif SEND >= 0 then
        if sent < SEND then
          try_send(std_logic_vector(to_unsigned(sent mod 256, 8)));
        elsif sent = SEND then
          say("design: sent " & integer'image(SEND) & " bytes");
          sent <= sent + 1;
        end if;
      elsif holding then
        if busy_wait /= 0 then busy_wait := busy_wait - 1; else try_send(held); end if;
      elsif rx_valid = '1' then
        held := rx_data;
        holding := true;
        rts_n <= '1';
        busy_wait := BUSY * 10 * CLKS_PER_BIT;
      end if;
    end if;
  end process;

  process (clk)
  begin
    if rising_edge(clk) and SEND >= 0 and sent > SEND and rx_valid = '1' then
      finish(0);
    end if;
  end process;
end architecture;
