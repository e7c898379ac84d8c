-- Console lines for the VHDL testbenches: `say` writes one whole line to
-- standard output, where the tests read it as it comes.
use std.textio.all;

package tb_console is
  procedure say(text : string);
end package;

package body tb_console is
  procedure say(text : string) is
    variable l : line;
  begin
    write(l, text);
    writeline(output, l);
  end procedure;
end package body;
