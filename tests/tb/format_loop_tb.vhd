-- The bridge looped through a line model of this testbench's own, in the
-- frame format DATA_BITS, PARITY, STOP_BITS; the twin of format_loop_tb.v.
-- Every frame the bridge sends on serial_out is received, checked and
-- queued, and sent back on serial_in in the same format while the model
-- goes on receiving (full duplex). The model prints "model: ..." for
-- anything wrong it sees.
--   BAD_PARITY  first sends x"15" with a wrong parity bit, then x"16"
--   ECHOES      finishes once that many frames have been sent back and the
--               last one's stop bits have ended; -1 never
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

use std.env.all;
use work.tb_console.all;

entity format_loop_tb is
  generic (
    CLKS_PER_BIT : positive := 8;
    DATA_BITS    : positive := 8;
    PARITY       : string   := "none";
    STOP_BITS    : positive := 1;
    PATH_FILE    : string   := "slave.pty";
    BAD_PARITY   : boolean  := false;
    ECHOES       : integer  := -1
  );
end entity;

architecture line_model of format_loop_tb is
  signal clk        : std_logic := '0';
  signal to_model   : std_logic;
  signal from_model : std_logic := '1';

  constant PARITY_BITS : natural := 1 - boolean'pos(PARITY = "none");

  function expected_parity(data : std_logic_vector(7 downto 0)) return std_logic is
    variable ones : natural := 0;
  begin
    for i in 0 to DATA_BITS - 1 loop
      if data(i) = '1' then ones := ones + 1; end if;
    end loop;
    if PARITY = "even" then
      if ones mod 2 = 1 then return '1'; end if;
    elsif PARITY = "odd" then
      if ones mod 2 = 0 then return '1'; end if;
    elsif PARITY = "mark" then
      return '1';
    end if;
    return '0';
  end function;

  -- The frame's levels, first in bit 0: start bit, data, parity, stop bits.
  function frame_of(value : std_logic_vector(7 downto 0); wrong_parity : boolean)
    return std_logic_vector is
    variable frame : std_logic_vector(11 downto 0) := (others => '1');
  begin
    frame(0) := '0';
    frame(DATA_BITS downto 1) := value(DATA_BITS - 1 downto 0);
    if PARITY_BITS = 1 then
      frame(1 + DATA_BITS) := expected_parity(value);
      if wrong_parity then frame(1 + DATA_BITS) := not frame(1 + DATA_BITS); end if;
    end if;
    return frame;
  end function;

  type byte_queue is array (0 to 1023) of std_logic_vector(7 downto 0);
  signal queue    : byte_queue;
  signal received : natural := 0;
begin
  clk <= not clk after 5 ns;

  bridge : entity work.pty_uart
    generic map (
      CLKS_PER_BIT => CLKS_PER_BIT, DATA_BITS => DATA_BITS, PARITY => PARITY,
      STOP_BITS => STOP_BITS, PATH_FILE => PATH_FILE)
    port map (clk => clk, serial_in => from_model, serial_out => to_model, cts_n => open);

  -- ---- receive: sample each bit in its middle, as the bridge does: the
  -- first clock that finds the line low starts a frame
  receive : process (clk)
    variable data    : std_logic_vector(7 downto 0) := (others => '0');
    variable rx_bit  : integer := -1;  -- the bit sampled next: 0 start, then data, parity, stop
    variable rx_wait : natural := 0;
  begin
    if rising_edge(clk) then
      if rx_wait /= 0 then
        rx_wait := rx_wait - 1;
      elsif rx_bit < 0 then
        if to_model = '0' then
          rx_bit := 0;
          rx_wait := CLKS_PER_BIT / 2 - 2;
        end if;
      else
        rx_wait := CLKS_PER_BIT - 1;
        if rx_bit = 0 then
          if to_model /= '0' then say("model: glitch on serial_out"); end if;
          data := (others => '0');
        elsif rx_bit <= DATA_BITS then
          data(rx_bit - 1) := to_model;
        elsif rx_bit <= DATA_BITS + PARITY_BITS then
          if to_model /= expected_parity(data) then
            say("model: parity error on x""" & to_hstring(data) & """");
          end if;
        else
          if to_model /= '1' then
            say("model: stop bit low after x""" & to_hstring(data) & """");
          end if;
          if rx_bit = DATA_BITS + PARITY_BITS + STOP_BITS then
            queue(received mod 1024) <= data;
            received <= received + 1;
            rx_bit := -1;
            rx_wait := 0;
          end if;
        end if;
        if rx_bit >= 0 then rx_bit := rx_bit + 1; end if;
      end if;
    end if;
  end process;

  -- ---- transmit: change the line at falling edges, clear of sampling
  transmit : process (clk)
    variable levels  : std_logic_vector(11 downto 0) := (others => '1');
    variable left    : natural := 0;  -- levels still to go
    variable tx_wait : natural := 5 * CLKS_PER_BIT - 1;  -- falling edges until the next step
    variable prelude : natural := 2 * boolean'pos(BAD_PARITY);  -- BAD_PARITY frames to send
    variable sent    : natural := 0;
  begin
    if falling_edge(clk) then
      if tx_wait /= 0 then
        tx_wait := tx_wait - 1;
      elsif left /= 0 then
        from_model <= levels(0);
        levels := '1' & levels(11 downto 1);
        left := left - 1;
        tx_wait := CLKS_PER_BIT - 1;
      elsif prelude /= 0 then
        -- x"15" with a wrong parity bit, then x"16".
        if prelude = 2 then levels := frame_of(x"15", true);
        else levels := frame_of(x"16", false);
        end if;
        from_model <= '0';
        levels := '1' & levels(11 downto 1);
        left := DATA_BITS + PARITY_BITS + STOP_BITS;
        tx_wait := CLKS_PER_BIT - 1;
        prelude := prelude - 1;
      elsif sent /= received then
        levels := frame_of(queue(sent mod 1024), false);
        from_model <= '0';
        levels := '1' & levels(11 downto 1);
        left := DATA_BITS + PARITY_BITS + STOP_BITS;
        tx_wait := CLKS_PER_BIT - 1;
        sent := sent + 1;
      elsif sent = ECHOES then
        finish(0);
      end if;
    end if;
  end process;
end architecture;
