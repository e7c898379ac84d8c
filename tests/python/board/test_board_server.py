"""vpi_pty_board with real clients (pyserial over RFC 2217, telnet) and
the example board, under vvp and Verilator."""
import os
import pathlib
import re
import signal
import socket
import subprocess
import time

import pexpect
import pytest
import serial

from conftest import TIMEOUT, TOOL, Board, banner, simulation_command


def open_console(b):
    return serial.serial_for_url(f"rfc2217://{b.address}", baudrate=115200, timeout=TIMEOUT)


def read_until(port, wanted):
    got = port.read_until(wanted)
    assert got.endswith(wanted), f"expected {wanted!r}, got {got!r}"
    return got


# The power commands and their statuses: each answers once it is done;
# on and off are idempotent; cycle from off powers on; status says what
# the last run ended with.
def test_power_commands_and_statuses(board):
    b = board()
    assert b.power("status") == (0, "off", "")
    assert b.power("off") == (0, "off", "")
    assert b.power("on") == (0, "on", "")
    assert "[VPI_PTY] Serving the board server's link" in b.console()
    assert b.power("on") == (0, "on", "")
    assert b.power("status") == (0, "on", "")
    code, out, _ = b.power("off")
    assert (code, out) == (0, "off")
    code, out, _ = b.power("status")
    assert code == 0 and out.startswith("off (the last run ended, ")
    assert b.power("cycle") == (0, "on", "")
    assert b.power("cycle") == (0, "on", "")
    assert "power on (boot 3)" in b.log()
    # The console log marks each boot.
    assert [line.rsplit(", ", 1)[0] for line in b.console().splitlines()
            if line.startswith("====")] == [
        f"==== vpi_pty_board: power on, boot {n}" for n in (1, 2, 3)]


# A client that opened before power-on stays through 20 power cycles and
# gets each boot's banner whole, from its first byte, and no second boot:
# the board powers up with the client's DTR already asserted.
def test_a_client_stays_across_power_cycles(board):
    b = board()
    port = open_console(b)
    assert b.power("on")[0] == 0
    read_until(port, banner(1))
    for boot in range(2, 22):
        assert b.power("cycle")[:2] == (0, "on"), b.log()
        got = read_until(port, banner(boot))
        assert got == banner(boot), f"boot {boot}: {got!r}"
    port.write(b"echo still here\r")
    read_until(port, b"echo still here\r\nstill here\r\nsimboard> ")
    port.timeout = 0.5
    assert port.read(100) == b"", "a second boot"
    port.close()


# The simulation ending by itself ("halt" ends the run) is power off: the
# status says how it ended, the port stays open for the client, and what
# it types while the board is off is dropped, said once in the log.
def test_a_simulation_that_ends_by_itself_is_power_off(board):
    b = board()
    port = open_console(b)
    assert b.power("on")[0] == 0
    read_until(port, banner(1))
    port.write(b"halt\r")
    read_until(port, b"halted\r\n")
    deadline = time.monotonic() + TIMEOUT
    while b.power("status")[1] == "on" and time.monotonic() < deadline:
        time.sleep(0.05)
    assert b.power("status") == (0, "off (the last run ended by itself, exit status 0)", "")
    assert "the simulation ended (exit status 0) by itself" in b.log()
    port.write(b"lost\r")
    port.write(b"lost again\r")
    assert b.power("on")[0] == 0
    read_until(port, banner(2))
    assert b.log().count("the board is off: what the client types is dropped") == 1
    port.write(b"echo x\r")
    read_until(port, b"echo x\r\nx\r\nsimboard> ")


# A plain telnet client connected before power-on gets the banner; a
# BREAK (telnet's "send brk") is answered by the board; DTR through
# RFC 2217 resets it as the port opens, and the open gets that banner.
def test_telnet_and_a_break_and_a_dtr_reset(board):
    b = board()
    telnet = pexpect.spawn("telnet", [b.host, str(b.port)], timeout=TIMEOUT)
    telnet.expect("Escape character is")
    assert b.power("on")[0] == 0
    telnet.expect(banner(1).decode())
    telnet.send("echo over telnet\r")
    telnet.expect("over telnet\r\nsimboard> ")
    telnet.sendcontrol("]")
    telnet.expect("telnet> ")
    telnet.sendline("send brk")
    telnet.expect(r"\*\*\* BREAK \*\*\*\r\nsimboard> ")
    telnet.sendcontrol("]")
    telnet.expect("telnet> ")
    telnet.sendline("quit")
    telnet.expect(pexpect.EOF)
    # pyserial asserts DTR as it opens: an Arduino-style board resets.
    port = open_console(b)
    read_until(port, banner(1, reset=1))
    port.dtr = False
    port.dtr = True
    read_until(port, banner(1, reset=2))
    port.close()


# Two boards at once from one build, each with its own port and folder.
def test_two_boards_at_once(board):
    boards = [board("one"), board("two")]
    ports = [open_console(b) for b in boards]
    for b in boards:
        assert b.power("on")[0] == 0
    for b, port in zip(boards, ports):
        read_until(port, banner(1))
        port.write(f"echo {b.dir.name}\r".encode())
    for b, port in zip(boards, ports):
        read_until(port, f"{b.dir.name}\r\nsimboard> ".encode())
        port.close()


# SIGTERM, SIGINT or SIGHUP (a closed terminal) to the server powers the
# board off and ends it.
@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_signal_to_the_server_powers_off_and_ends_it(board, ending):
    b = board(options=["--power-on"])
    deadline = time.monotonic() + TIMEOUT
    while b.power("status")[1] != "on" and time.monotonic() < deadline:
        time.sleep(0.05)
    pid = int(re.search(r"power on \(boot 1\): \S+ \(pid (\d+)\)", b.log()).group(1))
    b.server.send_signal(ending)
    assert b.server.wait(timeout=TIMEOUT) == 0, b.log()
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)
    assert "powering the board off and ending" in b.log()
    assert b.power("status")[0] == 2


# Bad use: a clear message and status 2.
def test_bad_use(tmp_path, board, sim):
    b = board()
    cases = [
        ([TOOL, "power", "sideways", "--dir", str(b.dir)], "unknown power command"),
        ([TOOL, "power", "on", "--dir", str(tmp_path / "nowhere")], "no board server serves"),
        ([TOOL, "--port", b.address, "--dir", str(tmp_path / "other"), "--",
          *simulation_command(sim)], "cannot serve"),
        ([TOOL, "--port", "0", "--dir", str(b.dir), "--", *simulation_command(sim)],
         f"another board server (pid {b.server.pid}) already serves"),
        ([TOOL, "--port", "0", "--dir", str(tmp_path / "third"), "--", "no-such-simulator"],
         "is not a command"),
        ([TOOL, "--port", "0", "--dir", str(tmp_path / "fourth")], "are needed"),
    ]
    for argv, said in cases:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT)
        assert done.returncode == 2, (argv, done.stderr)
        assert said in done.stderr, (argv, done.stderr)
    # The board in use was not disturbed.
    assert b.power("status") == (0, "off", "")


# The server answers an RFC 2217 client's opening itself: pyserial opens
# while the board is off (it gives up after 3 s without answers), and its
# requests after opening are answered too.
def test_pyserial_opens_while_the_board_is_off(board):
    b = board()
    port = open_console(b)
    port.dtr = True
    port.baudrate = 9600
    port.close()
    with socket.create_connection((b.host, b.port), timeout=TIMEOUT):
        pass


def telnet_console(b):
    telnet = pexpect.spawn("telnet", [b.host, str(b.port)], timeout=TIMEOUT)
    telnet.expect("Escape character is '\\^]'.\r\n")
    return telnet


# A client that connects just after power on (LAVA starts its telnet and
# powers on at once) gets the boot's output from its first byte, and only
# this boot's: nothing is carried across a power cycle.
@pytest.mark.parametrize("late", [0.05, 0.5])
def test_a_late_client_gets_this_boots_output(board, late):
    b = board()
    assert b.power("on")[:2] == (0, "on")
    time.sleep(late)
    telnet = telnet_console(b)
    telnet.expect_exact(banner(1).decode())
    assert telnet.before == b"", telnet.before
    telnet.sendcontrol("]")
    telnet.expect("telnet> ")
    telnet.sendline("quit")
    telnet.expect(pexpect.EOF)
    assert b.power("off")[:2] == (0, "off")
    assert b.power("on")[:2] == (0, "on")
    time.sleep(late)
    telnet = telnet_console(b)
    telnet.expect_exact(banner(2).decode())
    assert telnet.before == b"", telnet.before
    telnet.close()


# A client that left is let go at once, from its hang-up: the next one,
# connecting just after a power cycle, gets the banner whole.
def test_the_next_client_after_one_left_gets_the_banner_whole(board):
    b = board()
    port = open_console(b)
    assert b.power("on")[:2] == (0, "on")
    read_until(port, banner(1))
    port.close()
    assert b.power("cycle")[:2] == (0, "on")
    telnet = telnet_console(b)
    telnet.expect_exact(banner(2).decode())
    assert telnet.before == b"", telnet.before
    telnet.close()


# A stand-in for a simulation, for what the server does with its process:
# it speaks on the link as a channel does when it opens (IAC WILL ECHO),
# prints the DTR and RTS it was started with, then does as `mode` says.
STAND_IN = """
import os, signal, sys, time
os.write(3, bytes([255, 251, 1]))
print("DTR=%s RTS=%s" % (os.environ["VPI_PTY_DTR"], os.environ["VPI_PTY_RTS"]), flush=True)
mode = sys.argv[1]
if mode == "ignores-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
elif mode == "slow-to-end":
    signal.signal(signal.SIGTERM, lambda *_: (time.sleep(0.5), sys.exit(0)))
elif mode == "unnamed-signal":
    time.sleep(0.2)
    os.kill(os.getpid(), signal.SIGRTMIN + 1)
time.sleep(300)
"""


def stand_in(tmp_path, mode, options=()):
    return Board(tmp_path / "board", "vvp", options=options, command=[
        "/usr/bin/python3", "-c", STAND_IN, mode])


def wait_for_status(b, wanted):
    deadline = time.monotonic() + TIMEOUT
    while b.power("status")[1] != wanted and time.monotonic() < deadline:
        time.sleep(0.05)
    return b.power("status")[1]


# How a run ends at power off, and what the status then says: SIGKILL
# after the grace time for a simulation that ignores SIGTERM; none for one
# that takes half a second to end; a signal without a name by its number.
@pytest.mark.parametrize("mode, options, action, status, logged", [
    ("ignores-term", ["--grace", "1"], "off", "off (the last run ended, killed by SIGKILL)",
     "still there after 1 s: SIGKILL"),
    ("slow-to-end", ["--grace", "5"], "off", "off (the last run ended, exit status 0)", None),
    ("unnamed-signal", [], None,
     f"off (the last run ended by itself, killed by signal {int(signal.SIGRTMIN) + 1})", None),
])
def test_how_a_run_ends(tmp_path, mode, options, action, status, logged):
    b = stand_in(tmp_path, mode, options)
    try:
        assert b.power("on")[:2] == (0, "on")
        if action:
            assert b.power(action)[:2] == (0, action)
        assert wait_for_status(b, status) == status, b.log()
        if logged:
            assert logged in b.log()
        else:
            assert "SIGKILL" not in b.log()
    finally:
        b.stop()


# The client's DTR and RTS reach the simulation as they are: here DTR
# held, RTS not.
def test_the_clients_lines_start_the_simulation(tmp_path):
    b = stand_in(tmp_path, "idle")
    try:
        port = open_console(b)
        port.rts = False
        port.dtr = True
        assert b.power("on")[:2] == (0, "on")
        deadline = time.monotonic() + TIMEOUT
        while "RTS=" not in b.console() and time.monotonic() < deadline:
            time.sleep(0.02)
        assert "DTR=1 RTS=0" in b.console(), b.console()
        port.close()
    finally:
        b.stop()


# A simulation that never brings its channel up: power on fails after the
# start timeout, and the server then waits idle, not spinning.
def test_a_start_timeout_leaves_the_server_idle(tmp_path):
    b = Board(tmp_path / "board", "vvp", options=["--start-timeout", "1"],
              command=["sleep", "300"])
    try:
        code, _, said = b.power("on")
        assert code == 1 and "did not publish its channel within 1 s" in said, said
        def cpu():
            fields = pathlib.Path(f"/proc/{b.server.pid}/stat").read_text().rsplit(")", 1)[1]
            fields = fields.split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        before = cpu()
        time.sleep(2)
        assert cpu() - before < 0.5, "the server spins after its start timeout"
    finally:
        b.stop()


# A second client is refused, and told why on its socket even when it
# sent its negotiation first, as pyserial does: the server reads what it
# sent before closing, so the message is not lost to a reset.
def test_a_second_client_is_told_why(board):
    b = board()
    first = open_console(b)
    with socket.create_connection((b.host, b.port), timeout=TIMEOUT) as second:
        second.sendall(bytes([255, 251, 44, 255, 253, 0]))
        time.sleep(0.3)
        got = b""
        while not got.endswith(b"\n"):
            data = second.recv(1000)
            if not data:
                break
            got += data
    assert got == b"vpi_pty: another client is connected; one at a time\r\n"
    assert "refused a second client" in b.log()
    first.close()


# The console log starts afresh at a power on once it has grown past
# 16 MiB, and keeps the last one as console.log.1.
def test_the_console_log_starts_afresh_past_its_size(board):
    b = board()
    log = b.dir / "console.log"
    with open(log, "wb") as grown:
        grown.truncate(16 << 20)
    os.chmod(log, 0o600)
    assert b.power("on")[:2] == (0, "on")
    assert (b.dir / "console.log.1").stat().st_size == 16 << 20
    assert log.stat().st_size < 1 << 20
    assert b.console().startswith("==== vpi_pty_board: power on, boot 1, ")
