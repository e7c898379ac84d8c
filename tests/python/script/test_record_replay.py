"""Record once, replay forever: a session driven through the pty by
pexpect, recorded in a stamped two-way transcript, becomes a script
(vpi_pty_script --from) whose replay, with no host, writes the same
transcript line for line, stamps aside. With the example board
(examples/board: a banner, a prompt, commands, echo as typed) under
vvp."""
import os
import pathlib
import re
import shutil
import subprocess
import time
import tty

import pexpect
import pexpect.fdpexpect
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
TIMEOUT = 60
STAMP = re.compile(rb"^\[[^]]*\] ", re.M)
SOURCES = ["examples/board/board_tb.v", "examples/board/board.v", "examples/uart/uart_rx.v",
           "examples/uart/uart_tx.v", "hdl/pty_uart.v"]


def run_design(folder, top, sources, env_extra, host=None):
    """`top` under vvp in `folder`, its slave-path file TOP.pty and its
    transcript TOP.log, stamped and two-way."""
    vvp = folder / f"{top}.vvp"
    subprocess.run(["iverilog", "-g2012", "-o", str(vvp), f'-P{top}.PATH_FILE="{top}.pty"',
                    f'-P{top}.LOG_FILE="{top}.log"', *[str(ROOT / s) for s in sources]],
                   check=True)
    env = dict(os.environ, VPI_PTY_LOG_TIME="1", VPI_PTY_LOG_INPUT="1", **env_extra)
    process = subprocess.Popen(["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty", str(vvp)],
                               cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if host:
        path_file = folder / f"{top}.pty"
        deadline = time.monotonic() + TIMEOUT
        while not (path_file.exists() and path_file.read_text().endswith("\n")):
            assert time.monotonic() < deadline and process.poll() is None, "no pty"
            time.sleep(0.01)
        host(path_file.read_text().strip())
    output = process.communicate(timeout=TIMEOUT)[0].decode()
    return process.returncode, output, (folder / f"{top}.log").read_bytes()


def run(folder, env_extra, host=None):
    """The board under vvp in `folder`."""
    return run_design(folder, "board_tb", SOURCES, env_extra, host)


def replay_of(tmp_path, script, runner, name="replayed"):
    """`script` played by `runner` (run or run_uart) in a folder of its own."""
    path = tmp_path / f"{name}.script"
    path.write_bytes(script)
    folder = tmp_path / name
    folder.mkdir()
    return runner(folder, {"VPI_PTY_SCRIPT": str(path)})


def pexpect_session(slave):
    fd = os.open(slave, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    console = pexpect.fdpexpect.fdspawn(fd, timeout=TIMEOUT)
    console.expect("simboard> ")
    console.send("echo hello\r")
    console.expect("hello\r\nsimboard> ")
    console.send("help\r")
    console.expect("halt\r\nsimboard> ")
    console.send("halt\r")
    console.expect("halted\r\n")
    os.close(fd)


def test_a_recorded_session_replays_line_for_line(tmp_path):
    recorded = tmp_path / "recorded"
    recorded.mkdir()
    code, output, transcript = run(recorded, {}, host=pexpect_session)
    assert code == 0, output
    # Plain, and at the recorded times: each replay ends only once the
    # design's last line has come.
    for mode in ([], ["--times"]):
        made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from",
                               str(recorded / "board_tb.log"), *mode], capture_output=True,
                              check=True)
        if not mode:
            assert b"\nexpect simboard> \n" in made.stdout, made.stdout
        code, output, replay = replay_of(tmp_path, made.stdout, run,
                                         "replayed" + "".join(mode))
        assert code == 0, output
        assert STAMP.sub(b"", replay).splitlines() == STAMP.sub(b"", transcript).splitlines(), (
            mode, transcript.decode(errors="replace"), replay.decode(errors="replace"))


def test_times_keeps_the_recorded_times_and_bad_use_is_said(tmp_path):
    log = tmp_path / "session.log"
    log.write_bytes(b"[   1.000000 us] Hello\r\n[   2.500000 us] > hi\\x0d\n"
                    b"[   4.000000 us] HI\r\n[   5.000000 us] > \\BREAK\n")
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from", str(log), "--times"],
                          capture_output=True, text=True, check=True)
    assert made.stdout.splitlines()[1:] == ["timeout 0.01 s", "wait until 2.500000 us",
                                            "send hi\\x0d", "wait until 5.000000 us", "break"]
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from", str(log)],
                          capture_output=True, text=True, check=True)
    assert made.stdout.splitlines()[1:] == ["timeout 0.01 s", "expect Hello\\r",
                                            "send hi\\x0d", "expect HI\\r", "break"]
    # A line that ended with its LF before the piece is expected with it; a
    # lone CR with the line before it; an escaped line as the design sent it.
    log.write_bytes(b"[   1.000000 us] \\> Hello\\\\\r\\n\n[   2.500000 us] > a\n"
                    b"[   3.000000 us] OK\r\n[   3.500000 us] \r\n[   4.000000 us] > b\n")
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from", str(log)],
                          capture_output=True, text=True, check=True)
    assert made.stdout.splitlines()[1:] == [
        "timeout 0.01 s", "expect > Hello\\\\\\r\\n", "send a", "expect OK\\r\\n\\r",
        "send b"], made.stdout
    # BusyBox's prompt "/ # ": a leading "/" is no expression, "#" no comment.
    log.write_bytes(b"[   1.000000 us] / # \n[   2.000000 us] > ls\n")
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from", str(log)],
                          capture_output=True, text=True, check=True)
    assert made.stdout.splitlines()[1:] == ["timeout 0.01 s", "expect \\x2f \\# ", "send ls"]
    # After the last piece, all the design printed, in one expect: the
    # echo of what was typed does not end the replay early.
    log.write_bytes(b"[   1.000000 us] simboard> \n[   2.000000 us] > bye\\x0d\n"
                    b"[   3.000000 us] bye\r\n[   4.000000 us] bye\r\n")
    for mode in ([], ["--times"]):
        made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from", str(log), *mode],
                              capture_output=True, text=True, check=True)
        assert made.stdout.splitlines()[-2:] == ["send bye\\x0d", "expect bye\\r\\nbye\\r"], (
            made.stdout)
    design_only = tmp_path / "design.log"
    design_only.write_bytes(b"Hello\r\n")
    for argv, said in [([], "--from TRANSCRIPT is needed"),
                       (["--from", str(tmp_path / "none.log")], "cannot read"),
                       (["--from", str(design_only)], "holds nothing the host sent")]:
        done = subprocess.run([str(BUILD / "vpi_pty_script"), *argv], capture_output=True,
                              text=True)
        assert done.returncode == 2 and said in done.stderr, (argv, done.stderr)


# A two-way transcript tells the design's lines from the host's: a line of
# the design's that begins with ">" is written "\>", and a change of DTR is
# the host's, on a line of its own, not a cut in the design's line; both
# come back in a replay, line for line.
def test_a_design_line_beginning_with_the_hosts_mark_and_a_dtr_change(tmp_path):
    script = tmp_path / "first.script"
    script.write_bytes(b"expect simboard> \nsend > quoted\\r\nexpect simboard> \n"
                       b"dtr on\nexpect reset 1\\r\\nsimboard> \nsendline halt\nexpect halted\n")
    first = tmp_path / "first"
    first.mkdir()
    code, output, transcript = run(first, {"VPI_PTY_SCRIPT": str(script)})
    assert code == 0, output
    lines = STAMP.sub(b"", transcript).splitlines()
    # The script types a byte at a time, and the design echoes each: its
    # echo of ">" is a line that begins with ">".
    assert b"> > " in lines and b"\\>" in lines, transcript
    assert b"> \\DTR on" in lines, transcript
    assert b"simboard 1.0: power-on 1, reset 1" in lines, transcript
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from", str(first / "board_tb.log")],
                          capture_output=True, check=True)
    assert b"\ndtr on\n" in made.stdout and b"\nexpect >\n" in made.stdout, made.stdout
    code, output, replay = replay_of(tmp_path, made.stdout, run)
    assert code == 0, output
    assert STAMP.sub(b"", replay).splitlines() == lines, (transcript.decode(errors="replace"),
                                                         replay.decode(errors="replace"))


UART_SOURCES = ["examples/uart/uart_tb.v", "examples/uart/upcase.v", "examples/uart/uart_rx.v",
                "examples/uart/uart_tx.v", "hdl/pty_uart.v"]


def run_uart(folder, env_extra, host=None):
    """The UART example under vvp in `folder`, as make example-uart runs it."""
    return run_design(folder, "uart_tb", UART_SOURCES, env_extra, host)


def picocom_session(slave):
    """Typed into picocom as the README says, a key at a time, each
    answered: the design echoes a CR alone, with no LF."""
    picocom = pexpect.spawn("picocom", ["-q", "--imap", "crcrlf", slave], timeout=TIMEOUT)
    for word in ["hello", "Abc"]:
        for key in word:
            picocom.send(key)
            picocom.expect_exact(key.upper())
        picocom.send("\r")
        picocom.expect_exact("\r\n")
    picocom.sendcontrol("d")
    picocom.expect(pexpect.EOF)


# The README's flow: the UART example typed into through picocom, the
# transcript turned into a script, and its replay the same line for line,
# the CR the design echoes alone included.
@pytest.mark.skipif(not shutil.which("picocom"), reason="picocom is not installed")
def test_a_picocom_session_replays_line_for_line(tmp_path):
    recorded = tmp_path / "recorded"
    recorded.mkdir()
    code, output, transcript = run_uart(recorded, {}, host=picocom_session)
    assert code == 0, output
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from",
                           str(recorded / "uart_tb.log")], capture_output=True, check=True)
    assert b"\nexpect \\r\nsend A\n" in made.stdout, made.stdout
    code, output, replay = replay_of(tmp_path, made.stdout, run_uart)
    assert code == 0, output
    assert STAMP.sub(b"", replay).split(b"\n") == STAMP.sub(b"", transcript).split(b"\n"), (
        transcript.decode(errors="replace"), replay.decode(errors="replace"))


def labgrid_session(address):
    """labgrid's own drivers over RFC 2217: its open asserts DTR, which
    resets the board (Arduino style) while it prints its banner."""
    from labgrid import Target
    from labgrid.driver import SerialDriver
    from labgrid.resource import NetworkSerialPort

    host, port = address.rsplit(":", 1)
    target = Target("board")
    NetworkSerialPort(target, name=None, host=host, port=int(port), speed=115200)
    console = SerialDriver(target, name=None)
    target.activate(console)
    console.expect("reset 1\r\nsimboard> ", timeout=TIMEOUT)
    console.write(b"echo hi\r")
    console.expect("hi\r\nsimboard> ", timeout=TIMEOUT)
    console.write(b"halt\r")
    console.expect("halted", timeout=TIMEOUT)
    target.deactivate(console)


# A session through labgrid, whose open moves DTR and RTS in the middle of
# the board's banner, recorded and replayed by a script: the same
# transcript line for line, the host's DTR and RTS lines in their places.
def test_a_labgrid_session_replays_line_for_line(tmp_path):
    pytest.importorskip("labgrid")
    recorded = tmp_path / "recorded"
    recorded.mkdir()
    code, output, transcript = run(recorded, {"VPI_PTY_TCP": "rfc2217:127.0.0.1:0"},
                                   host=labgrid_session)
    assert code == 0, output
    lines = STAMP.sub(b"", transcript).split(b"\n")
    assert b"> \\DTR on" in lines and b"> \\RTS on" in lines, transcript
    made = subprocess.run([str(BUILD / "vpi_pty_script"), "--from",
                           str(recorded / "board_tb.log")], capture_output=True, check=True)
    code, output, replay = replay_of(tmp_path, made.stdout, run)
    assert code == 0, output
    assert STAMP.sub(b"", replay).split(b"\n") == lines, (transcript.decode(errors="replace"),
                                                         replay.decode(errors="replace"))
