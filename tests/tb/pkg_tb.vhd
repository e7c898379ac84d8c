-- pty_pkg called directly with what a testbench of one's own may hand it:
-- a path that is a slice of a longer string, a label whose range runs
-- downto, a transcript that cannot be opened, a byte from 128 up, and a
-- wait counted from the opening after another channel's wait.
--   DIR  the folder for the slave-path files
entity pkg_tb is
  generic (DIR : string := ".");
end entity;

use std.env.all;
use work.pty_pkg.all;
use work.tb_console.all;

architecture direct of pkg_tb is
begin
  process
    constant PADDED : string := "<<" & DIR & "/first.pty>>";
    constant LABEL_DOWNTO : string(5 downto 1) := "first";
    variable first, second, byte : integer;
    variable valid : boolean;
  begin
    first := pty_open(PADDED(3 to PADDED'right - 2), "", LABEL_DOWNTO);
    second := pty_open(DIR & "/second.pty", "", "second");
    say("transcript: " & integer'image(pty_transcript_on(first, DIR & "/no/such/folder.log")));
    -- No host for the second: its wait takes its whole second, after which
    -- the first's, counted from its opening, is over at once.
    pty_wait_host_on(second, 1);
    pty_wait_host_since_open_on(first, 1);
    loop
      pty_poll_read_on(first, byte, valid);
      exit when valid;
      wait for 10 ns;
    end loop;
    say("byte: " & integer'image(byte));
    finish(0);
  end process;
end architecture;
