-- The echo example in VHDL: pty_pkg used directly by a testbench. Every
-- byte the host sends comes straight back; Ctrl-D (not echoed) ends the run
-- with status 0, saying how many bytes it echoed.
--   -gPATH_FILE=FILE      the slave-path file (default echo_vhdl.pty, in the
--                         folder it runs in)
--   -gWAIT_FOR_HOST=SECS  first wait up to SECS seconds for a host to open
--                         the slave (default 0: no wait)
entity echo_tb is
  generic (
    PATH_FILE     : string  := "echo_vhdl.pty";
    WAIT_FOR_HOST : natural := 0
  );
end entity;

use std.env.all;
use work.pty_pkg.all;

architecture echo of echo_tb is
begin
  process
    variable chan, byte, count : integer := 0;
    variable valid : boolean;
  begin
    chan := pty_open(PATH_FILE, "", "echo_tb");
    if WAIT_FOR_HOST > 0 then
      pty_wait_host_on(chan, WAIT_FOR_HOST);
    end if;
    report "echo_tb: channel " & integer'image(chan) & ", can send " &
      integer'image(pty_can_send_on(chan));
    loop
      pty_poll_read_on(chan, byte, valid);
      if valid then
        exit when byte = 4;
        pty_send_byte_on(chan, byte);
        count := count + 1;
      end if;
      wait for 10 ns;
    end loop;
    report "echo_tb: echoed " & integer'image(count) & " bytes";
    finish(0);
  end process;
end architecture;
