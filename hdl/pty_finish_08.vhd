-- pty_finish for VHDL-2008: how the bridge ends the run (a verdict, a bad
-- generic) with an exit status, through std.env.finish, which closes a
-- --wave file properly. Analyse it with hdl/pty_pkg.vhd and
-- hdl/pty_uart.vhd under --std=08; under --std=93c or --std=02, analyse
-- hdl/pty_finish_93.vhd instead.
use std.env.all;
use work.pty_pkg.all;

package pty_finish is
  -- Ends the run once the current delta cycle is done, with `status`.
  procedure finish_run(status : integer);
end package;

package body pty_finish is
  procedure finish_run(status : integer) is
  begin
    -- The status is the verdict, whatever else ends the run first.
    pty_exit_status(status);
    finish(status);
  end procedure;
end package body;
