"""The simulated board as a farm tests a board, through labgrid's own
drivers (see labgrid.yaml): the console opened before power-on, power on
and off, a DTR reset, a power cycle with the console open, a BREAK.
Run with pytest --lg-env examples/board/labgrid.yaml, a vpi_pty_board
serving the board, which is off. The tests run in order, on one board."""
import re
import subprocess

import pexpect
import pytest

PROMPT = "simboard> "


def banner(power_on, reset):
    return f"\r\nsimboard 1.0: power-on {power_on}, reset {reset}\r\n{PROMPT}"


@pytest.fixture(scope="module")
def console(target):
    # Opened while the board is off: the server answers the opening.
    return target.get_driver("SerialDriver")


@pytest.fixture(scope="module")
def power(target):
    return target.get_driver("ExternalPowerDriver")


def expect_exactly(console, text, timeout=30):
    """`text` next, whole: nothing before it."""
    _, before, _, _ = console.expect(re.escape(text), timeout=timeout)
    assert before == b"", f"before {text!r}: {before!r}"


def no_more_output(console, seconds=1.0):
    with pytest.raises(pexpect.TIMEOUT):
        console.expect("simboard", timeout=seconds)


def test_the_console_gets_the_first_banner_and_no_second_boot(console, power):
    power.on()
    expect_exactly(console, banner(1, 0))
    no_more_output(console)


def test_a_command(console):
    console.sendline("echo from labgrid")
    console.expect("from labgrid\r\n" + PROMPT)


def test_a_dtr_reset_gives_a_new_boot(target, console):
    target.get_driver("DigitalOutputResetDriver").reset()
    console.expect(re.escape(banner(1, 1)), timeout=30)
    no_more_output(console)


def test_a_power_cycle_with_the_console_open_gives_the_next_banner_whole(console, power):
    power.cycle()
    expect_exactly(console, banner(2, 0))


def test_a_break_is_answered(console):
    console.serial.send_break(0.05)
    console.expect(r"\*\*\* BREAK \*\*\*\r\n" + PROMPT, timeout=30)


def test_power_off(target, console, power):
    power.off()
    cmd = target.get_driver("ExternalPowerDriver").cmd_off.replace(" off ", " status ")
    status = subprocess.run(cmd.split(), capture_output=True, text=True, check=True).stdout
    assert status.startswith("off"), status
