-- A plain UART receiver, as a design would have one: 8N1, LSB first; the
-- twin of uart_rx.v. rx is synchronised into the clock domain, then each
-- bit is sampled in its middle. `valid` pulses for one clock with the
-- received byte in `data`. As a 16550 does, after a frame whose stop bit
-- is low (a framing error, or a BREAK: the line held low) it waits for the
-- line to go high again before it looks for a start bit, so that a BREAK
-- costs no byte after it.
library ieee;
use ieee.std_logic_1164.all;

entity uart_rx is
  generic (CLKS_PER_BIT : positive := 16);
  port (
    clk   : in  std_logic;
    rx    : in  std_logic;
    data  : out std_logic_vector(7 downto 0) := (others => '0');
    valid : out std_logic := '0'
  );
end entity;

architecture rtl of uart_rx is
  type state_type is (IDLE, START, DATA_BITS, STOP, LOW_LINE);
  signal sync  : std_logic_vector(1 downto 0) := "11";
  signal state : state_type := IDLE;
  signal count : natural range 0 to CLKS_PER_BIT - 1 := 0;
  signal index : natural range 0 to 7 := 0;
begin
  process (clk)
  begin
    if rising_edge(clk) then
      sync <= sync(0) & rx;
      valid <= '0';
      case state is
        when IDLE =>
          if sync(1) = '0' then
            count <= 0;
            state <= START;
          end if;
        when START =>
          if count = CLKS_PER_BIT / 2 - 1 then
            count <= 0;
            index <= 0;
            if sync(1) = '1' then state <= IDLE; else state <= DATA_BITS; end if;
          else
            count <= count + 1;
          end if;
        when DATA_BITS =>
          if count = CLKS_PER_BIT - 1 then
            count <= 0;
            data(index) <= sync(1);
            if index = 7 then state <= STOP; else index <= index + 1; end if;
          else
            count <= count + 1;
          end if;
        when STOP =>
          if count = CLKS_PER_BIT - 1 then
            count <= 0;
            valid <= sync(1);  -- a low stop bit drops the byte
            if sync(1) = '1' then state <= IDLE; else state <= LOW_LINE; end if;
          else
            count <= count + 1;
          end if;
        when LOW_LINE =>
          -- Until the line is high again.
          if sync(1) = '1' then state <= IDLE; end if;
      end case;
    end if;
  end process;
end architecture;
