"""Fixtures for firmware tests over a simulated UART.

`uart_example(host_side)` compiles and starts the UART example
(examples/uart: a design that answers every byte upper-cased and ends the
run at Ctrl-D) under vvp with WAIT_FOR_HOST, its channel a pty ("pty") or a
TCP port ("tcp"), and returns a Simulation. The simulation waits at its
first clock until the test connects, so nothing the design prints is lost.

Run from the project root, after `make`:
    python3 -m pytest examples/pytest
VPI_PTY_BUILD names the build folder (default: build).
"""
import os
import pathlib
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build"))
SOURCES = ["examples/uart/uart_tb.v", "examples/uart/upcase.v", "examples/uart/uart_rx.v",
           "examples/uart/uart_tx.v", "hdl/pty_uart.v"]


class Simulation:
    def __init__(self, process, path_file):
        self.process = process
        self.path_file = path_file

    def address(self, timeout=10):
        """The pty's slave path, or the TCP port's HOST:PORT."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.path_file.exists() and self.path_file.read_text().endswith("\n"):
                return self.path_file.read_text().strip()
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("the simulation published no address:\n" + self.console())

    def wait(self, timeout=30):
        """The exit status, once the run has ended."""
        return self.process.wait(timeout)

    def console(self):
        if self.process.poll() is None:
            return "(still running)"
        return self.process.stdout.read()


@pytest.fixture
def uart_example(tmp_path):
    started = []

    def start(host_side):
        vvp_file = tmp_path / "uart_tb.vvp"
        path_file = tmp_path / "uart.address"
        subprocess.run(["iverilog", "-o", str(vvp_file), "-Puart_tb.WAIT_FOR_HOST=20",
                        f'-Puart_tb.PATH_FILE="{path_file}"']
                       + [str(ROOT / source) for source in SOURCES], check=True)
        env = dict(os.environ)
        env.pop("VPI_PTY_TCP", None)
        if host_side == "tcp":
            env["VPI_PTY_TCP"] = "0"  # a free port, published in the path file
        process = subprocess.Popen(["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty", str(vvp_file)],
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        started.append(process)
        return Simulation(process, path_file)

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()
