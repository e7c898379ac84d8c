"""examples/pytest_embedded as its users run it: the commands of
docs/python.md's pytest-embedded section and the README's, as printed,
from the project root (port 5555, or a free one where 5555 is taken
here). The server starts with the board off; the example's fixture powers
it on for each test and off after it, and it is off at the end."""

import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
TIMEOUT = 60


def section_lines(path, heading):
    text = path.read_text().split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    return [line for block in re.findall(r"```sh\n(.*?)```", text, re.S)
            for line in block.strip().splitlines()]


def free_port_or(port):
    try:
        socket.create_server(("127.0.0.1", port)).close()
        return port
    except OSError:
        with socket.create_server(("127.0.0.1", 0)) as s:
            return s.getsockname()[1]


def test_the_documented_commands_pass():
    server_line, pytest_line = section_lines(ROOT / "docs" / "python.md", "pytest-embedded")
    assert server_line.endswith(" &")
    assert section_lines(ROOT / "README.md", "pytest-embedded") == [pytest_line]
    port = free_port_or(5555)
    server_line = server_line[:-2].replace("5555", str(port))
    pytest_line = pytest_line.replace("5555", str(port))
    board = ROOT / "build" / "embedded_board"
    server = subprocess.Popen(["sh", "-c", "exec " + server_line], cwd=ROOT,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              start_new_session=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not ((board / "address").exists() and
                   (board / "address").read_text().endswith("\n")):
            assert server.poll() is None and time.monotonic() < deadline, "the server did not start"
            time.sleep(0.05)
        done = subprocess.run(["sh", "-c", pytest_line], cwd=ROOT, capture_output=True,
                              text=True, timeout=300,
                              env=dict(os.environ, VPI_PTY_BUILD=str(BUILD)))
        assert done.returncode == 0, done.stdout + done.stderr
        assert re.search(r"\b2 passed\b", done.stdout), done.stdout
        status = subprocess.run([str(BUILD / "vpi_pty_board"), "power", "status", "--dir",
                                 str(board)], capture_output=True, text=True, timeout=TIMEOUT)
        assert status.stdout.startswith("off"), status.stdout
    finally:
        os.killpg(server.pid, signal.SIGTERM)
        server.communicate(timeout=TIMEOUT)
