"""vpi_pty under cocotb.

Under cocotb the bridge's verdicts are cocotb's to act on: a line that
holds PASS_TEXT or FAIL_TEXT, or the end of a script, ends nothing. The
bridge says it and sets its ``verdict``, and the run and its exit status
stay cocotb's. A test waits for it::

    from vpi_pty.cocotb import verdict

    assert await verdict(dut.bridge), "the design printed its FAIL_TEXT"
"""

from cocotb.triggers import ClockCycles

NONE, PASSED, FAILED = -1, 0, 1


def _value(bridge):
    # An integer as the simulator gives it: -1 may come back as its 32 bits
    # unsigned (GHDL), so only 0 and 1 are verdicts.
    value = int(bridge.verdict.value)
    return value if value in (PASSED, FAILED) else NONE


async def verdict(bridge, timeout_clocks=None):
    """Waits until `bridge` (a pty_uart instance) has a verdict, and returns
    True if it passed (its PASS_TEXT, or a script that ran to its end), False
    if it failed. With `timeout_clocks`, raises TimeoutError after that many
    clocks of the bridge without one."""
    waited = 0
    while _value(bridge) == NONE:
        if timeout_clocks is not None and waited >= timeout_clocks:
            raise TimeoutError(f"{bridge._path}: no verdict in {timeout_clocks} clocks")
        # A clock step is what every simulator's bridge has; a few hundred
        # clocks at a time keeps the wait cheap.
        step = 256 if timeout_clocks is None else max(1, min(256, timeout_clocks - waited))
        await ClockCycles(bridge.clk, step)
        waited += step
    return _value(bridge) == PASSED


def given(bridge):
    """The verdict now, without waiting: None, True (passed) or False."""
    value = _value(bridge)
    return None if value == NONE else value == PASSED


__all__ = ["verdict", "given"]
