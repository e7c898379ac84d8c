"""A simulated board of the farm, as a test on the client's machine sees it
through labgrid's pytest plugin (--lg-coordinator, a RemotePlace): power
through PDUDaemon, the console through the worker's own port, a DTR reset,
a BREAK. Run by test_farm.py inside the client's namespace; the tests run
in order, on one board."""

import pexpect
import pytest

PROMPT = "simboard> "
BANNER = r"\r\nsimboard 1\.0: power-on (\d+), reset (\d+)\r\n" + PROMPT


@pytest.fixture(scope="module")
def console(target):
    return target.get_driver("SerialDriver")


@pytest.fixture(scope="module")
def power(target):
    return target.get_driver("PDUDaemonDriver")


def banner(console, reset):
    _, before, match, _ = console.expect(BANNER, timeout=60)
    assert int(match.group(2)) == reset, match.group(0)
    return before


def test_power_on_gives_the_banner(console, power):
    power.off()
    power.on()
    banner(console, 0)


def test_a_command(console):
    console.sendline("echo from a farm")
    console.expect("from a farm\r\n" + PROMPT, timeout=30)


def test_a_dtr_reset_reboots_the_board(target, console):
    target.get_driver("DigitalOutputResetDriver").reset()
    banner(console, 1)


def test_a_break_is_answered(console):
    console.serial.send_break(0.05)
    console.expect(r"\*\*\* BREAK \*\*\*\r\n" + PROMPT, timeout=30)


def test_power_off_ends_the_output(console, power):
    power.off()
    with pytest.raises(pexpect.TIMEOUT):
        console.expect("simboard", timeout=1)
