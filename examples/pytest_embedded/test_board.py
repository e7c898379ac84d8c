"""The example board's console, as pytest-embedded tests a board: the
banner, a command and its answer."""


def test_banner_then_echo(dut):
    dut.expect(r"simboard 1\.0: power-on \d+, reset \d+", timeout=30)
    dut.expect_exact("simboard> ")
    dut.write("echo hello from pytest-embedded")
    dut.expect_exact("hello from pytest-embedded\r\nsimboard> ", timeout=30)


def test_unknown_command(dut):
    dut.expect_exact("simboard> ", timeout=30)
    dut.write("reboot")
    dut.expect_exact("unknown command: reboot (try help)", timeout=30)
