"""The README's ESP-style wiring (tests/tb/esp_reset_tb.v) against what
esptool 5 sends over rfc2217:// for its classic reset, request for
request, from pyserial: the design must see the reset into download mode
(GPIO0 low as EN rises); a plain reset (RTS alone) boots normally, and a
serial monitor's open (both asserted) leaves the chip running."""
import subprocess
import time

import pytest
import serial

from conftest import ROOT, TIMEOUT


def classic_reset(port):
    """esptool's ClassicReset: DTR off, RTS on, 0.1 s, DTR on, RTS off,
    0.05 s, DTR off; a DTR write after each RTS write, as esptool does on
    Windows-style drivers and over RFC 2217."""
    port.dtr = False
    port.rts = True
    port.dtr = port.dtr
    time.sleep(0.1)
    port.dtr = True
    port.rts = False
    port.dtr = port.dtr
    time.sleep(0.05)
    port.dtr = False


def hard_reset(port):
    """esptool's HardReset, with DTR released as esptool leaves it: RTS
    on, 0.1 s, RTS off."""
    port.dtr = False
    port.rts = True
    time.sleep(0.1)
    port.rts = False


def monitor(port):
    """A serial monitor: the port opened (pyserial asserts DTR, then RTS)
    and read."""
    time.sleep(0.2)


@pytest.mark.parametrize("sequence, boots", [(classic_reset, ["download"]),
                                             (hard_reset, ["normal"]), (monitor, [])])
def test_the_reset_sequence_reaches_the_boot_mode(tmp_path, on_tcp, sequence, boots):
    vvp = tmp_path / "esp.vvp"
    subprocess.run(["iverilog", "-g2012", "-o", str(vvp), '-Pesp_reset_tb.TCP="rfc2217:0"',
                    '-Pesp_reset_tb.PATH_FILE="esp.addr"', str(ROOT / "tests/tb/esp_reset_tb.v"),
                    str(ROOT / "hdl/pty_uart.v")], check=True)
    sim, address = on_tcp(vvp, address_file="esp.addr")
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=TIMEOUT)
    sequence(port)
    time.sleep(0.2)
    port.close()
    sim.terminate()
    output = sim.communicate(timeout=TIMEOUT)[0].decode()
    # Closing the port releases both lines, which changes nothing: EN is
    # high by then.
    rises = [line.split("boot ")[1] for line in output.splitlines() if "EN rises" in line]
    assert rises == boots, output
