"""Fixtures for the tests of vpi_pty_board with the example board
(examples/board) under each simulator that was built.

`board(sim)` starts a server in a folder of its own, on a free port, the
board off; `Board.power(...)` runs the power commands as a farm does.
VPI_PTY_BUILD names the build folder (default: build).
"""
import os
import pathlib
import signal
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
TOOL = str(BUILD / "vpi_pty_board")
TIMEOUT = 60


def simulation_command(sim):
    """The board's simulation as vpi_pty_board starts it: the power-on
    count passed in from VPI_PTY_BOOT."""
    if sim == "vvp":
        run = f"exec vvp -n -M {BUILD} -m vpi_pty {BUILD}/board_tb.vvp"
    else:
        model = BUILD / "board_verilator"
        if not model.exists():
            pytest.skip("the Verilator model was not built")
        run = f"exec {model}"
    return ["sh", "-c", run + " +boot=$VPI_PTY_BOOT"]


def banner(power_on, reset=0):
    return (f"\r\nsimboard 1.0: power-on {power_on}, reset {reset}\r\n"
            "simboard> ").encode()


class Board:
    def __init__(self, folder, sim, port="rfc2217:0", options=(), command=None):
        self.dir = folder
        self.sim = sim
        self.server = subprocess.Popen(
            [TOOL, "--port", port, "--dir", str(folder), *options, "--",
             *(command or simulation_command(sim))],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.monotonic() + TIMEOUT
        address_file = folder / "address"
        while not (address_file.exists() and address_file.read_text().endswith("\n")):
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the server published no address:\n" + self.log())
            time.sleep(0.02)
        self.address = address_file.read_text().strip()
        self.host, port_text = self.address.rsplit(":", 1)
        self.port = int(port_text)

    def power(self, command, folder=None):
        done = subprocess.run([TOOL, "power", command, "--dir", str(folder or self.dir)],
                              capture_output=True, text=True, timeout=TIMEOUT)
        return done.returncode, done.stdout.strip(), done.stderr.strip()

    def log(self):
        path = self.dir / "board.log"
        return path.read_text() if path.exists() else ""

    def console(self):
        path = self.dir / "console.log"
        return path.read_text() if path.exists() else ""

    def stop(self):
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
        try:
            return self.server.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(self.server.pid, signal.SIGKILL)
            return self.server.wait()


@pytest.fixture(params=["vvp", "verilator"])
def sim(request):
    return request.param


@pytest.fixture
def board(tmp_path, sim):
    boards = []

    def start(name="board", **kwargs):
        b = Board(tmp_path / name, sim, **kwargs)
        boards.append(b)
        return b

    yield start
    for b in boards:
        b.stop()
