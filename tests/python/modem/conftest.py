"""A simulation under vvp with its channel on a TCP port, for pyserial's
rfc2217:// clients."""
import os
import pathlib
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
TIMEOUT = 60


@pytest.fixture
def on_tcp(tmp_path):
    """on_tcp(VVP, ARGS..., env=...) starts vvp on VVP in tmp_path, whose
    bridge or channel publishes its address in tmp_path/ADDRESS_FILE
    (address_file=...); returns (process, "HOST:PORT"). Ended at the
    test's end if still running."""
    started = []

    def start(vvp, *args, address_file, env=None):
        process = subprocess.Popen(["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty", str(vvp),
                                    *args], cwd=tmp_path, env=dict(os.environ, **(env or {})),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        started.append(process)
        path = tmp_path / address_file
        deadline = time.monotonic() + TIMEOUT
        while not (path.exists() and path.read_text().endswith("\n")):
            assert time.monotonic() < deadline and process.poll() is None, "no address"
            time.sleep(0.01)
        return process, path.read_text().strip()

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()
