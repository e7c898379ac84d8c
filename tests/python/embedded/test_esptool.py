"""esptool 5 itself over rfc2217://, against the README's ESP-style wiring
(tests/tb/esp_reset_tb.v, its bridge on a TCP port): --before default-reset
must reset the chip into download mode, GPIO0 low as EN rises. There is no
ESP ROM behind the pins, so esptool then fails to sync, as expected; only
the reset is checked."""

import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
TIMEOUT = 60


def test_default_reset_enters_download_mode(tmp_path):
    vvp = tmp_path / "esp.vvp"
    subprocess.run(["iverilog", "-g2012", "-o", str(vvp), '-Pesp_reset_tb.TCP="rfc2217:0"',
                    '-Pesp_reset_tb.PATH_FILE="esp.addr"', str(ROOT / "tests/tb/esp_reset_tb.v"),
                    str(ROOT / "hdl/pty_uart.v")], check=True)
    sim = subprocess.Popen(["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty", str(vvp)],
                           cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    try:
        address_file = tmp_path / "esp.addr"
        deadline = time.monotonic() + TIMEOUT
        while not (address_file.exists() and address_file.read_text().endswith("\n")):
            assert time.monotonic() < deadline and sim.poll() is None, "no address"
            time.sleep(0.01)
        address = address_file.read_text().strip()
        tool = subprocess.run(
            [sys.executable, "-m", "esptool", "--port", f"rfc2217://{address}",
             "--baud", "115200", "--before", "default-reset", "--after", "no-reset",
             "--connect-attempts", "1", "chip-id"],
            capture_output=True, text=True, timeout=TIMEOUT)
        said = tool.stdout + tool.stderr
        # No ROM answers its sync: esptool gives up, saying so.
        assert tool.returncode != 0, said
        assert "Failed to connect" in said, said
    finally:
        sim.terminate()
        output = sim.communicate(timeout=TIMEOUT)[0].decode()
    assert "esp_reset_tb: EN rises: boot download" in output, output
    assert "boot normal" not in output, output
