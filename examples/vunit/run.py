#!/usr/bin/env python3
"""The UART example as a VUnit test under GHDL:

    python examples/vunit/run.py [VUnit's options]

from the project root, with vpi_pty built in build/ and VUnit installed
(build/venv/bin/python has it after make test). The bridge's host is
upcase.script, or with UART_HOST=pty a pyserial client that this script
starts. VUnit's result decides: VPI_PTY_VERDICT=report keeps the bridge's
verdicts from ending a test or setting its status.
"""

import os
import sys
import threading
import time
from pathlib import Path

from vunit import VUnit

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
UART = ROOT / "examples" / "uart"
# The bridges' files: the source tree's, or an installed set's
# (<prefix>/share/vpi_pty, whose VHDL package names the installed library
# by its full path, as GHDL's LLVM back end needs).
HDL = Path(os.environ.get("VPI_PTY_HDL", ROOT / "hdl")).resolve()

# The settings reach the simulator, which VUnit starts from this process.
os.environ["VPI_PTY_VERDICT"] = "report"
# The source tree's pty_pkg.vhd names libpty_ghdl.so, which GHDL finds
# through LD_LIBRARY_PATH; an installed one names it by its full path.
if HDL == ROOT / "hdl":
    os.environ["LD_LIBRARY_PATH"] = os.pathsep.join(
        [str(BUILD)] + [p for p in os.environ.get("LD_LIBRARY_PATH", "").split(os.pathsep) if p])
host = os.environ.get("UART_HOST", "script")
path_file = BUILD / "vunit_uart.pty"
if host == "script":
    os.environ["VPI_PTY_SCRIPT"] = str(HERE / "upcase.script")


def client():
    """A pyserial host: sends a line once the bridge has published its pty."""
    import serial

    for _ in range(600):
        if path_file.exists() and path_file.read_text().strip():
            break
        time.sleep(0.1)
    with serial.Serial(path_file.read_text().strip(), timeout=20) as port:
        port.write(b"hello, pass\n")
        try:
            # The answer, which the test bench checks; its run may end, and
            # close the pty, before the line's newline.
            port.read(len("HELLO, PASS"))
        except serial.SerialException:
            pass


vu = VUnit.from_argv(compile_builtins=False)
vu.add_vhdl_builtins()
lib = vu.add_library("lib")
lib.add_source_files([HDL / "pty_pkg.vhd", HDL / "pty_finish_08.vhd", HDL / "pty_uart.vhd",
                      UART / "uart_rx.vhd", UART / "uart_tx.vhd", UART / "upcase.vhd",
                      HERE / "tb_uart.vhd"])
lib.test_bench("tb_uart").set_generic("PATH_FILE", str(path_file))
if host == "pty":
    path_file.unlink(missing_ok=True)
    threading.Thread(target=client, daemon=True).start()
vu.main()
