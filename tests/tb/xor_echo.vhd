-- The designs of multi_uart_tb; the twin of xor_echo.v. Answers every
-- byte XOR MASK, but Ctrl-D, which raises eot; holds one answer while its
-- transmitter is busy.
library ieee;
use ieee.std_logic_1164.all;

entity xor_echo is
  generic (
    CLKS_PER_BIT : positive := 16;
    MASK         : std_logic_vector(7 downto 0) := x"00"
  );
  port (
    clk : in  std_logic;
    rx  : in  std_logic;
    tx  : out std_logic;
    eot : out std_logic := '0'
  );
end entity;

architecture rtl of xor_echo is
  signal rx_data     : std_logic_vector(7 downto 0);
  signal rx_valid    : std_logic;
  signal tx_ready    : std_logic;
  signal answer      : std_logic_vector(7 downto 0) := (others => '0');
  signal have_answer : std_logic := '0';
  signal tx_start    : std_logic;
begin
  tx_start <= have_answer and tx_ready;

  receiver : entity work.uart_rx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => rx, data => rx_data, valid => rx_valid);
  transmitter : entity work.uart_tx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, start => tx_start, data => answer, tx => tx, ready => tx_ready);

  process (clk)
  begin
    if rising_edge(clk) then
      if tx_start = '1' then have_answer <= '0'; end if;
      if rx_valid = '1' and rx_data = x"04" then
        eot <= '1';
      elsif rx_valid = '1' then
        answer <= rx_data xor MASK;
        have_answer <= '1';
      end if;
    end if;
  end process;
end architecture;
