"""examples/cocotb under cocotb 2 (from build/venv): one scenario table run
under each simulator, through the runner (examples/cocotb/run.py) and
through the cocotb Makefile. In every case cocotb drives the clock and
checks the design, the bridge serves the host, and the verdict is cocotb's:
a line that holds FAIL gives a failed verdict that the test expects, and the
run still ends with status 0."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BUILD, ROOT
sys.path.insert(0, str(ROOT / "examples" / "cocotb"))

import run as cocotb_run  # noqa: E402
from cocotb_tools.check_results import get_results  # noqa: E402

COCOTB_VERILATOR = (5, 36)


def verilator_version():
    try:
        said = subprocess.run(["verilator", "--version"], capture_output=True, text=True).stdout
    except FileNotFoundError:
        return None
    found = re.search(r"Verilator (\d+)\.(\d+)", said)
    return (int(found.group(1)), int(found.group(2))) if found else None


# (simulator, GHDL back end, host, what the host sends, the verdict)
CASES = [
    ("icarus", None, "pty", "hello, pass\n", True),
    ("icarus", None, "tcp", "hello, pass\n", True),
    ("icarus", None, "script", None, True),
    ("icarus", None, "pty", "then fail\n", False),
    ("ghdl", "mcode", "pty", "hello, pass\n", True),
    ("ghdl", "mcode", "tcp", "hello, pass\n", True),
    ("ghdl", "mcode", "script", None, True),
    ("ghdl", "mcode", "pty", "then fail\n", False),
    ("ghdl", "llvm", "pty", "hello, pass\n", True),
    ("ghdl", "llvm", "script", None, True),
    ("verilator", None, "pty", "hello, pass\n", True),
]


def case_id(case):
    simulator, backend, host, text, passed = case
    return "-".join(filter(None, [simulator, backend, host, "pass" if passed else "fail"]))


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_runner(case, tmp_path, monkeypatch, capfd, request):
    simulator, backend, host, text, passed = case
    if simulator == "verilator" and (verilator_version() or (0, 0)) < COCOTB_VERILATOR:
        pytest.skip("cocotb needs Verilator 5.036 or later; this machine has %s"
                    % ("%d.%03d" % verilator_version() if verilator_version() else "none"))
    hdl = None
    if backend == "llvm":
        # LLVM links the library that pty_pkg.vhd names: an installed
        # package names it by its full path, with no LD_LIBRARY_PATH.
        hdl = request.getfixturevalue("installed_hdl")
        monkeypatch.delenv("LD_LIBRARY_PATH", raising=False)
    if backend:
        monkeypatch.setenv("GHDL_BACKEND", backend)
    results = cocotb_run.run(simulator, host, text or "", work=tmp_path, hdl=hdl)
    assert get_results(results) == (1, 0), capfd.readouterr().out
    said = capfd.readouterr().out
    if host == "script":
        assert "upcase.script ran to its end: passed, given to cocotb" in said
    else:
        verdict = "PASS_TEXT \"PASS\": passed" if passed else "FAIL_TEXT \"FAIL\": failed"
        assert f"the design printed {verdict}, given to cocotb; the run goes on" in said, said


@pytest.mark.parametrize("simulator", ["icarus", "ghdl"])
def test_makefile(simulator, tmp_path):
    env = dict(os.environ, PATH=f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}",
               GHDL_BACKEND="mcode")
    done = subprocess.run(["make", "-C", str(ROOT / "examples" / "cocotb"), f"SIM={simulator}",
                           f"BUILD={BUILD}", f"SIM_BUILD={tmp_path}"],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert get_results(tmp_path / "results.xml") == (1, 0)


def shell_blocks(path, section=None):
    """The ```sh blocks of a page (those under the heading `section` only,
    if given), each a list of its lines."""
    text = path.read_text()
    if section:
        text = text.split(f"\n## {section}\n", 1)[1].split("\n## ", 1)[0]
    return [block.strip().splitlines() for block in re.findall(r"```sh\n(.*?)```", text, re.S)]


def test_documented_commands_run_as_printed():
    """Every command that the cocotb sections of docs/python.md and the
    README show, run from the project root as printed (make test itself is what
    runs this)."""
    blocks = (shell_blocks(ROOT / "docs" / "python.md", "cocotb") +
              shell_blocks(ROOT / "README.md", "cocotb"))
    lines = [line for block in blocks for line in block if not line.startswith("make test")]
    assert len(lines) >= 6, lines
    env = dict(os.environ, VPI_PTY_BUILD=str(BUILD))
    for line in lines:
        done = subprocess.run(["sh", "-c", line], cwd=ROOT, env=env, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, f"{line}\n{done.stdout}{done.stderr}"
        assert "FAIL=0" in done.stdout and "PASS=1" in done.stdout, f"{line}\n{done.stdout}"
