-- Drives the bridge's serial_in by hand, changing the line on falling clock
-- edges, clear of the bridge's sampling, and watches its serial_out; the
-- twin of line_driver_tb.v.
--   default    a one-clock low glitch, a frame with a low stop bit (x"55"),
--              a good frame "A", and a frame x"96" whose every bit has its
--              level only in the clock around the bridge's sampling edge
--              (clock CLKS_PER_BIT/2 of the bit); then prints the clock
--              count at each start bit the bridge sends on serial_out, and
--              finishes after FRAMES of them
--   TRAILER=N  waits for a byte from the host, then sends N bytes "a".."z"
--              repeated and "DONE" LF, and finishes as the last stop bit ends
--   CRLF       ends that line with CR LF instead
--   BLANK      then an empty line
--   BYE        sends a second line, "BYE", before finishing
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

use std.env.all;
use work.tb_console.all;

entity line_driver_tb is
  generic (
    CLKS_PER_BIT   : positive := 8;
    PATH_FILE      : string   := "slave.pty";
    LOG_FILE       : string   := "transcript.log";
    LOG_TO_CONSOLE : boolean  := true;
    FRAMES         : natural  := 1;
    TRAILER        : integer  := -1;
    CRLF           : boolean  := false;
    BLANK          : boolean  := false;
    BYE            : boolean  := false
  );
end entity;

architecture driver of line_driver_tb is
  constant FRAME_CLKS : natural := 10 * CLKS_PER_BIT;

  -- "DONE", its end of line, and the lines after it.
  function tail_of return string is
    variable eol : string(1 to 2 - boolean'pos(not CRLF));
  begin
    if CRLF then eol := CR & LF; else eol := (1 => LF); end if;
    if BLANK and BYE then return "DONE" & eol & LF & "BYE" & LF;
    elsif BLANK then return "DONE" & eol & LF;
    elsif BYE then return "DONE" & eol & "BYE" & LF;
    end if;
    return "DONE" & eol;
  end function;
  constant TAIL : string := tail_of;

  signal clk       : std_logic := '0';
  signal clock     : natural := 0;
  signal serial    : std_logic := '1';
  signal from_host : std_logic;
  signal starts    : natural := 0;
begin
  clk <= not clk after 5 ns;

  process (clk)
  begin
    if rising_edge(clk) then clock <= clock + 1; end if;
  end process;

  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => CLKS_PER_BIT, PATH_FILE => PATH_FILE, LOG_FILE => LOG_FILE,
                 LOG_TO_CONSOLE => LOG_TO_CONSOLE)
    port map (clk => clk, serial_in => serial, serial_out => from_host, cts_n => open);

  -- Start bits from the host, counted from time 0 whatever the line does.
  process (from_host)
  begin
    if falling_edge(from_host) then
      say("start bit at clock " & integer'image(clock));
      starts <= starts + 1;
    end if;
  end process;

  -- ---- the line, played at falling edges
  -- A frame is 10 bits of CLKS_PER_BIT clocks: a start bit, 8 data bits and
  -- a stop bit. A narrow frame holds each bit's level only during the clock
  -- around the bridge's sampling edge and inverts it for the rest of the
  -- bit, but for the start bit's falling edge and the end of the stop bit:
  -- a bridge that samples one clock early or late gets no byte, or a wrong
  -- one. The script goes one step at a time, each once the frame before it
  -- has ended and `pause` falling edges have passed.
  process (clk)
    variable levels      : std_logic_vector(9 downto 0) := (others => '1');  -- first in bit 0
    variable narrow      : boolean := false;
    variable frame_clock : natural := FRAME_CLKS;  -- clock of the frame being played
    variable step        : natural := 0;
    variable pause       : natural := 39;

    impure function level_at(at : natural) return std_logic is
      constant bit_index : natural := at / CLKS_PER_BIT;
      constant in_bit    : natural := at mod CLKS_PER_BIT;
    begin
      if not narrow or in_bit = CLKS_PER_BIT / 2 - 1 then return levels(bit_index);
      elsif bit_index = 0 and in_bit = 0 then return '0';
      elsif bit_index = 9 and in_bit >= CLKS_PER_BIT / 2 then return '1';
      end if;
      return not levels(bit_index);
    end function;

    -- Starts a frame at this falling edge; it ends as its stop bit ends.
    procedure play(data : natural; stop_bit : std_logic; is_narrow : boolean) is
    begin
      levels := stop_bit & std_logic_vector(to_unsigned(data, 8)) & '0';
      narrow := is_narrow;
      serial <= '0';
      frame_clock := 1;
    end procedure;
  begin
    if falling_edge(clk) then
      if frame_clock < FRAME_CLKS then
        serial <= level_at(frame_clock);
        frame_clock := frame_clock + 1;
      else
        serial <= '1';
        if pause /= 0 then
          pause := pause - 1;
        elsif TRAILER >= 0 then
          -- Once a start bit comes from the host, the letters, then the
          -- tail, then the end.
          if step = 0 then
            if from_host = '0' then step := 1; end if;
          elsif step <= TRAILER then
            play(character'pos('a') + (step - 1) mod 26, '1', false);
            step := step + 1;
          elsif step <= TRAILER + TAIL'length then
            play(character'pos(TAIL(step - TRAILER)), '1', false);
            step := step + 1;
          else
            finish(0);
          end if;
        else
          -- A one-clock glitch, x"55" with a low stop bit half a bit after it
          -- (a receiver that stays blind after a glitch misses its start),
          -- "A", and a narrow x"96", 3 bits apart; then the end once the
          -- host's start bits have come.
          case step is
            when 0 => serial <= '0';
            when 1 => pause := CLKS_PER_BIT / 2 - 1;
            when 3 | 5 => pause := 3 * CLKS_PER_BIT - 1;
            when 2 => play(16#55#, '0', false);
            when 4 => play(character'pos('A'), '1', false);
            when 6 => play(16#96#, '1', true);
            when others =>
              if starts >= FRAMES then finish(0); end if;
          end case;
          if step < 7 then step := step + 1; end if;
        end if;
      end if;
    end if;
  end process;
end architecture;
