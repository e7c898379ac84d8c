"""examples/vunit under VUnit (from build/venv) and GHDL: VUnit's result
decides. The design answers "HELLO, PASS", which VUnit checks, and the test
ends before the line's newline: the bridge's PASS_TEXT never gives a
verdict, and with VPI_PTY_VERDICT=report the run still passes, the console
saying so."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BUILD, ROOT
NO_VERDICT = ("the run ended without a verdict: :tb_uart:bridge never printed a line with its "
              "PASS_TEXT or FAIL_TEXT; the exit status is the framework's")


@pytest.mark.parametrize("backend", ["mcode", "llvm"])
@pytest.mark.parametrize("host", ["script", "pty"])
def test_vunit_decides(host, backend, tmp_path, request):
    env = dict(os.environ, UART_HOST=host, GHDL_BACKEND=backend, VPI_PTY_BUILD=str(BUILD))
    if backend == "llvm":
        # LLVM links the library that pty_pkg.vhd names: an installed
        # package names it by its full path, with no LD_LIBRARY_PATH.
        env["VPI_PTY_HDL"] = str(request.getfixturevalue("installed_hdl"))
        env.pop("LD_LIBRARY_PATH", None)
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "vunit" / "run.py"),
                           "-o", str(tmp_path), "--no-color"],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r"pass .*1 of 1", done.stdout), done.stdout
    output = next(tmp_path.glob("test_output/*/output.txt")).read_text()
    assert NO_VERDICT in output, output


def vunit_section(path):
    text = path.read_text().split("\n## VUnit\n", 1)[1].split("\n## ", 1)[0]
    return [line for block in re.findall(r"```sh\n(.*?)```", text, re.S)
            for line in block.strip().splitlines()]


def test_documented_commands_run_as_printed():
    """The VUnit sections' commands of docs/python.md and the README, run
    from the project root as printed."""
    lines = vunit_section(ROOT / "docs" / "python.md") + vunit_section(ROOT / "README.md")
    assert len(lines) >= 3, lines
    for line in lines:
        done = subprocess.run(["sh", "-c", line], cwd=ROOT, capture_output=True, text=True,
                              timeout=300, env=dict(os.environ, VPI_PTY_BUILD=str(BUILD)))
        assert done.returncode == 0, f"{line}\n{done.stdout}{done.stderr}"
        assert "All passed" in done.stdout, done.stdout
