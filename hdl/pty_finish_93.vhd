-- pty_finish for VHDL-93 and -2002, which have no std.env: the bridge ends
-- the run (a verdict, a bad generic) with an exit status through the
-- channel's library, which exits the process as GHDL's own end would:
-- the host gets the last bytes and a --vcd file is complete. Analyse it
-- with hdl/pty_pkg.vhd and hdl/pty_uart.vhd under --std=93c or --std=02;
-- under --std=08, analyse hdl/pty_finish_08.vhd instead.
package pty_finish is
  -- Ends the run at once, with `status`.
  procedure finish_run(status : integer);
  attribute foreign of finish_run : procedure is "VHPIDIRECT libpty_ghdl.so pty_ghdl_exit";
end package;

-- GHDL calls the library; this body only stands in for it.
package body pty_finish is
  procedure finish_run(status : integer) is
  begin
    report "pty_finish: libpty_ghdl.so was not loaded" severity failure;
  end procedure;
end package body;
