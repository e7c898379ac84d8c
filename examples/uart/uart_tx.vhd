-- A plain UART transmitter, as a design would have one: 8N1, LSB first; the
-- twin of uart_tx.v. It takes `data` at a clock edge where both `start` and
-- `ready` are high. `ready` is high while idle and on the last clock of a
-- stop bit, so a waiting byte follows the previous frame with no gap.
library ieee;
use ieee.std_logic_1164.all;

entity uart_tx is
  generic (CLKS_PER_BIT : positive := 16);
  port (
    clk   : in  std_logic;
    start : in  std_logic;
    data  : in  std_logic_vector(7 downto 0);
    tx    : out std_logic := '1';
    ready : out std_logic
  );
end entity;

architecture rtl of uart_tx is
  signal shift     : std_logic_vector(8 downto 0) := (others => '1');  -- data, then the stop bit
  signal bits_left : natural range 0 to 10 := 0;  -- bits of the frame not yet finished
  signal count     : natural range 0 to CLKS_PER_BIT - 1 := 0;  -- clocks left in the bit, less one
  signal is_ready  : std_logic;
begin
  is_ready <= '1' when bits_left = 0 or (bits_left = 1 and count = 0) else '0';
  ready <= is_ready;

  process (clk)
  begin
    if rising_edge(clk) then
      if start = '1' and is_ready = '1' then
        tx <= '0';  -- the start bit
        shift <= '1' & data;
        bits_left <= 10;
        count <= CLKS_PER_BIT - 1;
      elsif bits_left /= 0 then
        if count /= 0 then
          count <= count - 1;
        else
          bits_left <= bits_left - 1;
          if bits_left /= 1 then
            tx <= shift(0);
            shift <= '1' & shift(8 downto 1);
            count <= CLKS_PER_BIT - 1;
          end if;
        end if;
      end if;
    end if;
  end process;
end architecture;
