"""vpi_pty.core and examples/uart/uart_example.core under FuseSoC (from
build/venv): the UART example built and run by FuseSoC's icarus and
verilator back ends, a pyserial host typing into the pty it printed, the
run ended by Ctrl-D with status 0. In a folder of a user's own, with the
plain commands, and from the project root as docs/python.md and the README
print them."""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest
import serial

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
FUSESOC = str(Path(sys.executable).parent / "fusesoc")
TIMEOUT = 300


def run_and_talk(command, path_file, cwd):
    """Starts `command` (a shell line), types into the pty it publishes in
    `path_file`, and ends it with Ctrl-D; returns its output."""
    path_file.unlink(missing_ok=True)
    run = subprocess.Popen(["sh", "-c", command], cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not (path_file.exists() and path_file.read_text().strip()):
            assert run.poll() is None, run.communicate()[0]
            assert time.monotonic() < deadline, "no pty published"
            time.sleep(0.1)
        with serial.Serial(path_file.read_text().strip(), timeout=60) as port:
            port.write(b"from fusesoc\n")
            assert port.read(13) == b"FROM FUSESOC\n"
            port.write(b"\x04")
        output = run.communicate(timeout=TIMEOUT)[0]
    finally:
        if run.poll() is None:
            run.kill()
            run.communicate()
    assert run.returncode == 0, output
    assert "Ctrl-D received" in output, output
    return output


@pytest.mark.parametrize("tool", ["icarus", "verilator"])
def test_in_a_folder_of_ones_own(tool, tmp_path):
    subprocess.run([FUSESOC, "library", "add", "vpi_pty", str(ROOT)], cwd=tmp_path, check=True,
                   capture_output=True)
    path_file = tmp_path / "uart.pty"
    output = run_and_talk(f"{FUSESOC} run --target sim --tool {tool} "
                          f"vpi_pty:vpi_pty:uart_example --PATH_FILE={path_file}",
                          path_file, tmp_path)
    if tool == "icarus":
        # The module built by the back end's iverilog-vpi, loaded by vvp.
        assert "-mvpi_pty" in output, output
        assert list(tmp_path.glob("build/*/sim-icarus/vpi_pty.vpi")), output


def commands(path, heading):
    text = path.read_text().split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```sh\n(.*?)```", text, re.S)[0].strip().splitlines()


@pytest.mark.parametrize("page", ["docs/python.md", "README.md"])
def test_documented_commands_run_as_printed(page):
    add, run = commands(ROOT / page, "FuseSoC")
    assert "library add" in add and "run" in run
    # The library is added again on each run of the test.
    (ROOT / "build" / "fusesoc.conf").unlink(missing_ok=True)
    fusesoc = "build/venv/bin/fusesoc"
    assert add.startswith(fusesoc) and run.startswith(fusesoc)
    done = subprocess.run(["sh", "-c", add], cwd=ROOT, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    run_and_talk(run, ROOT / "build" / "fusesoc_uart.pty", ROOT)
