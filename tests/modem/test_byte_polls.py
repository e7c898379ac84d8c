"""A channel read with the byte poll ($pty_poll_read, the echo example)
and an RFC 2217 client that moves DTR and RTS: the poll passes the
changes over, and the summary at exit counts none of them as having
reached the design."""
import os
import pathlib
import subprocess
import time

import serial

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
TIMEOUT = 60


def test_changes_a_byte_poll_passes_over_are_not_counted(tmp_path):
    address_file = tmp_path / "echo.addr"
    env = dict(os.environ, VPI_PTY_TCP="rfc2217:0")
    sim = subprocess.Popen(["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty",
                            str(BUILD / "echo_tb.vvp"), f"+path={address_file}"],
                           cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not (address_file.exists() and address_file.read_text().endswith("\n")):
            assert time.monotonic() < deadline and sim.poll() is None, "no address"
            time.sleep(0.01)
        # The open asserts DTR and RTS; two changes more, between bytes.
        port = serial.serial_for_url(f"rfc2217://{address_file.read_text().strip()}",
                                     baudrate=115200, timeout=TIMEOUT)
        port.write(b"a")
        assert port.read(1) == b"a"
        port.dtr = False
        port.rts = False
        port.write(b"b")
        assert port.read(1) == b"b"
        port.write(b"\x04")
        output = sim.communicate(timeout=TIMEOUT)[0].decode()
        port.close()
    finally:
        if sim.poll() is None:
            sim.kill()
    assert sim.returncode == 0, output
    assert "echo_tb: finished after echoing 2 bytes" in output, output
    assert "DTR/RTS changes from the client reached" not in output, output
