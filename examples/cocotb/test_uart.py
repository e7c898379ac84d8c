"""The UART example under cocotb: cocotb drives the clock and checks what
the design sends, while the bridge serves the host that run.py chose:

- pty: a pyserial client that this test starts, on the pty;
- tcp: the same on the TCP port the run names (VPI_PTY_TCP);
- script: upcase.script, played by the bridge in simulation time.

The client sends UART_TEXT (run.py sets it); the design prints it back in
upper case, and the bridge's verdict follows from the line: PASS, FAIL.
"""

import os
import threading

import cocotb
import serial
from cocotb.clock import Clock
from cocotb.triggers import ClockCycles
from cocotbext.uart import UartSink

from vpi_pty.cocotb import verdict

CLOCK_NS = 10
CLKS_PER_BIT = 16


def client(url, text, got):
    """A host program: sends `text` and reads back as many bytes."""
    port = serial.serial_for_url(url, timeout=20)
    try:
        port.write(text)
        got.extend(port.read(len(text)))
    finally:
        port.close()


async def address(dut):
    """Where the bridge published its host side: a pty's slave, or
    HOST:PORT. It opens at the first clock."""
    path_file = os.environ["UART_PATH_FILE"]
    for _ in range(100):
        await ClockCycles(dut.clk, 10)
        if os.path.exists(path_file):
            with open(path_file) as f:
                written = f.read().strip()
            if written:
                return written
    raise AssertionError(f"the bridge wrote nothing into {path_file}")


@cocotb.test()
async def upcase_through_the_bridge(dut):
    host = os.environ.get("UART_HOST", "pty")
    text = os.environ.get("UART_TEXT", "hello, pass\n").encode()
    cocotb.start_soon(Clock(dut.clk, CLOCK_NS, unit="ns").start())
    # The design's TX pin, seen by cocotb as well as by the bridge.
    sink = UartSink(dut.design_tx, baud=10**9 // (CLOCK_NS * CLKS_PER_BIT), bits=8)

    got = bytearray()
    if host == "script":
        expected = b"HELLO, PASS\n"
    else:
        where = await address(dut)
        url = where if host == "pty" else f"socket://{where}"
        thread = threading.Thread(target=client, args=(url, text, got), daemon=True)
        thread.start()
        while thread.is_alive():
            await ClockCycles(dut.clk, 2000)
        expected = text.upper()
        assert bytes(got) == expected, f"the host got {bytes(got)!r}"

    passed = await verdict(dut.bridge, timeout_clocks=1_000_000)
    # A few bit times more, for the sink to take the last frame.
    await ClockCycles(dut.clk, 4 * 10 * CLKS_PER_BIT)
    seen = bytes(sink.read_nowait(sink.count()))
    assert seen.endswith(expected), f"the design sent {seen!r}"
    assert passed == (b"FAIL" not in expected), f"verdict {passed} for {expected!r}"
