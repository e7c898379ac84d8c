"""The simulated board as a farm tests a board, through labgrid's own
drivers (see labgrid.yaml): the console opened before power-on, power on
and off, a DTR reset, a power cycle with the console open, a BREAK.
Run with pytest --lg-env examples/board/labgrid.yaml, a vpi_pty_board
serving the board, which is off. The tests run in order, on one board."""
import subprocess

import pexpect
import pytest

PROMPT = "simboard> "
BANNER = r"\r\nsimboard 1\.0: power-on (\d+), reset (\d+)\r\n" + PROMPT


@pytest.fixture(scope="module")
def console(target):
    # Opened while the board is off: the server answers the opening.
    return target.get_driver("SerialDriver")


@pytest.fixture(scope="module")
def power(target):
    return target.get_driver("ExternalPowerDriver")


class Boots:
    power_on = 0


def expect_banner(console, reset, exactly=True):
    """The next banner, whole (nothing before it, with `exactly`); returns
    its power-on count."""
    _, before, match, _ = console.expect(BANNER, timeout=30)
    assert not exactly or before == b"", f"before the banner: {before!r}"
    assert int(match.group(2)) == reset, match.group(0)
    return int(match.group(1))


def no_more_output(console, seconds=1.0):
    with pytest.raises(pexpect.TIMEOUT):
        console.expect("simboard", timeout=seconds)


def test_the_console_gets_the_first_banner_and_no_second_boot(console, power):
    power.off()
    console.settle(0.2, timeout=10.0)
    power.on()
    Boots.power_on = expect_banner(console, reset=0)
    no_more_output(console)


def test_a_command(console):
    console.sendline("echo from labgrid")
    console.expect("from labgrid\r\n" + PROMPT)


def test_a_dtr_reset_gives_a_new_boot(target, console):
    target.get_driver("DigitalOutputResetDriver").reset()
    assert expect_banner(console, reset=1, exactly=False) == Boots.power_on
    no_more_output(console)


def test_a_power_cycle_with_the_console_open_gives_the_next_banner_whole(console, power):
    power.cycle()
    assert expect_banner(console, reset=0) == Boots.power_on + 1


def test_a_break_is_answered(console):
    console.serial.send_break(0.05)
    console.expect(r"\*\*\* BREAK \*\*\*\r\n" + PROMPT, timeout=30)


def test_power_off(target, console, power):
    power.off()
    cmd = target.get_driver("ExternalPowerDriver").cmd_off.replace(" off ", " status ")
    status = subprocess.run(cmd.split(), capture_output=True, text=True, check=True).stdout
    assert status.startswith("off"), status
