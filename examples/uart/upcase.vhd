-- The example design: a device with its own UART that answers every byte
-- with its upper-case form; the twin of upcase.v. Ctrl-D (x"04") is not
-- answered: it raises `eot`, on which the testbench ends the simulation.
-- With TO_UPPER false it answers every byte unchanged.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity upcase is
  generic (
    CLKS_PER_BIT : positive := 16;
    TO_UPPER     : boolean  := true
  );
  port (
    clk : in  std_logic;
    rx  : in  std_logic;
    tx  : out std_logic;
    eot : out std_logic := '0'
  );
end entity;

architecture rtl of upcase is
  signal rx_data     : std_logic_vector(7 downto 0);
  signal rx_valid    : std_logic;
  signal tx_ready    : std_logic;
  signal answer      : std_logic_vector(7 downto 0) := (others => '0');
  signal have_answer : std_logic := '0';
  signal tx_start    : std_logic;
begin
  -- The transmitter takes the answer as soon as it can.
  tx_start <= have_answer and tx_ready;

  receiver : entity work.uart_rx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, rx => rx, data => rx_data, valid => rx_valid);
  transmitter : entity work.uart_tx
    generic map (CLKS_PER_BIT => CLKS_PER_BIT)
    port map (clk => clk, start => tx_start, data => answer, tx => tx, ready => tx_ready);

  -- One answer is held until the transmitter is ready: a byte can arrive
  -- a little before the previous answer's stop bit has ended.
  process (clk)
    variable code : natural;
  begin
    if rising_edge(clk) then
      if tx_start = '1' then have_answer <= '0'; end if;
      if rx_valid = '1' then
        code := to_integer(unsigned(rx_data));
        if TO_UPPER and code = 4 then
          eot <= '1';
        else
          if TO_UPPER and code >= character'pos('a') and code <= character'pos('z') then
            answer <= std_logic_vector(to_unsigned(code - 32, 8));
          else
            answer <= rx_data;
          end if;
          have_answer <= '1';
        end if;
      end if;
    end if;
  end process;
end architecture;
