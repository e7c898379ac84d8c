#!/usr/bin/env python3
"""Builds and runs test_uart.py with cocotb's runner.

    python examples/cocotb/run.py [icarus|ghdl] [pty|tcp|script] [TEXT]

from the project root, with vpi_pty built in build/ and cocotb installed
(build/venv/bin/python has it after make test). TEXT is what the host
sends; a line holding FAIL makes the verdict fail. Under Icarus the VPI
module is loaded beside cocotb's (-M build -m vpi_pty); under GHDL the
library is found through LD_LIBRARY_PATH.
"""

import os
import sys
from pathlib import Path

from cocotb_tools.runner import get_runner

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
UART = ROOT / "examples" / "uart"
# The bridges' files: the source tree's, or an installed set's
# (<prefix>/share/vpi_pty, whose VHDL package names the installed library
# by its full path, as GHDL's LLVM back end needs).
HDL = Path(os.environ.get("VPI_PTY_HDL", ROOT / "hdl")).resolve()
# The test and the verdict helper: cocotb gives the simulator's Python
# this process's path.
for folder in (HERE, ROOT / "python"):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))


def run(simulator="icarus", host="pty", text="hello, pass\n", work=None, hdl=None):
    """One run of the test; returns the results file cocotb wrote. `hdl`:
    the bridges' folder, if not HDL."""
    hdl = Path(hdl or HDL)
    work = Path(work or BUILD / "cocotb" / f"{simulator}_{host}").resolve()
    work.mkdir(parents=True, exist_ok=True)
    path_file = work / "uart_cocotb.pty"
    path_file.unlink(missing_ok=True)
    env = {
        "UART_HOST": host,
        "UART_TEXT": text,
        "UART_PATH_FILE": str(path_file),
    }
    plusargs = []
    if host == "tcp":
        env["VPI_PTY_TCP"] = "0"  # any free port; its address goes to the path file
    if host == "script":
        plusargs.append(f"+vpi_pty_script={HERE / 'upcase.script'}")

    runner = get_runner(simulator)
    if simulator == "icarus":
        runner.build(
            sources=[hdl / "pty_uart.v", UART / "uart_rx.v", UART / "uart_tx.v",
                     UART / "upcase.v", HERE / "uart_cocotb.v"],
            hdl_toplevel="uart_cocotb",
            parameters={"PATH_FILE": f'"{path_file}"'},  # a Verilog string
            build_dir=work,
            always=True,
        )
        test_args = ["-M", str(BUILD), "-m", "vpi_pty"]
    else:
        # GHDL finds libpty_ghdl.so, which the source tree's pty_pkg.vhd
        # names, through LD_LIBRARY_PATH; an installed pty_pkg.vhd names it
        # by its full path.
        if hdl == ROOT / "hdl":
            env["LD_LIBRARY_PATH"] = os.pathsep.join(
                [str(BUILD)] + [p for p in os.environ.get("LD_LIBRARY_PATH", "").split(os.pathsep)
                                if p])
            os.environ["LD_LIBRARY_PATH"] = env["LD_LIBRARY_PATH"]
        runner.build(
            sources=[hdl / "pty_pkg.vhd", hdl / "pty_finish_08.vhd", hdl / "pty_uart.vhd",
                          UART / "uart_rx.vhd", UART / "uart_tx.vhd", UART / "upcase.vhd",
                          HERE / "uart_cocotb.vhd"],
            hdl_toplevel="uart_cocotb",
            build_args=["--std=08"],
            build_dir=work,
            always=True,
        )
        test_args = ["--std=08"]
    return runner.test(
        hdl_toplevel="uart_cocotb",
        test_module="test_uart",
        test_dir=work,
        build_dir=work,
        extra_env=env,
        plusargs=plusargs,
        parameters={"PATH_FILE": path_file} if simulator != "icarus" else {},
        test_args=test_args,
    )


if __name__ == "__main__":
    run(*sys.argv[1:])
