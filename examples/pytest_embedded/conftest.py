"""The example board as pytest-embedded tests it: its console through
pytest-embedded's serial service (--port rfc2217://HOST:PORT, the port of
a vpi_pty_board), and its power through the board server's commands, as a
farm switches a real board. BOARD_DIR names the server's folder (default:
build/board); VPI_PTY_BUILD the build folder holding vpi_pty_board."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build"))
BOARD_DIR = os.environ.get("BOARD_DIR", str(BUILD / "board"))


def power(command):
    done = subprocess.run([str(BUILD / "vpi_pty_board"), "power", command, "--dir", BOARD_DIR],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"power {command}: {done.stdout}{done.stderr}"
    return done.stdout.strip()


@pytest.fixture(autouse=True)
def board_on():
    """Each test gets a board powered on, and leaves it off. The console
    may open before or after: the server answers it either way, and the
    first client after power on gets the boot from its first byte."""
    power("on")
    yield
    power("off")
