"""vpi_pty_board on a machine that several people share: the link to the
simulation is the server's alone, the simulation ends with its server, one
server holds a folder, and a folder that others could change is refused.
Where the test runs as root, a second local user (nobody) tries what
another user of a farm machine could."""
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import pytest
import serial

from conftest import TIMEOUT, TOOL, Board, banner, simulation_command


def open_console(b):
    return serial.serial_for_url(f"rfc2217://{b.address}", baudrate=115200, timeout=TIMEOUT)


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for this purpose: it runs nothing.
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def simulation_pid(b, boot=1):
    return int(re.search(rf"power on \(boot {boot}\): \S+ \(pid (\d+)\)", b.log()).group(1))


def listening_inodes():
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "0A":  # LISTEN
                inodes.add(fields[9])
    return inodes


def socket_inodes(pid):
    found = set()
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            found.add(target[8:-1])
    return found


# The simulation serves no port: nothing but its server can reach the
# board, and a connection attempt elsewhere cannot take the console.
def test_the_simulation_listens_on_no_port(board):
    b = board()
    port = open_console(b)
    assert b.power("on")[:2] == (0, "on")
    port.read_until(banner(1))
    pid = simulation_pid(b)
    assert socket_inodes(pid), "the simulation holds no link"
    assert not socket_inodes(pid) & listening_inodes(), "the simulation listens on a TCP port"
    port.write(b"echo mine\r")
    assert port.read_until(b"mine\r\nsimboard> ").endswith(b"mine\r\nsimboard> ")
    port.close()


# kill -9 of the server: the simulation goes with it, and a new server on
# the folder finds nothing to end and starts the first boot again.
def killed(b):
    os.kill(b.server.pid, signal.SIGKILL)
    b.server.wait(timeout=TIMEOUT)
    # What the killed server left: the new one's address is awaited.
    (b.dir / "address").unlink()


def test_the_simulation_ends_with_a_killed_server(board, sim):
    b = board(options=["--power-on"])
    assert b.power("on")[:2] == (0, "on")
    pid = simulation_pid(b)
    killed(b)
    wait_for(lambda: not alive(pid), "the simulation to end with its server")
    again = Board(b.dir, sim, options=["--power-on"])
    try:
        assert again.power("on")[:2] == (0, "on")
        assert "still running" not in again.log()
    finally:
        again.stop()


# A simulation that leaves a process of its own behind the killed server
# (a wrapper's child, holding the link) is ended by the next server of the
# folder, which says so before it powers on.
def test_a_new_server_ends_what_a_killed_one_left_running(tmp_path, sim):
    left = tmp_path / "left.pid"
    command = simulation_command(sim)
    command[-1] = f"sleep 300 & echo $! > {left}; " + command[-1]
    b = Board(tmp_path / "board", sim, options=["--power-on"], command=command)
    try:
        wait_for(lambda: left.exists() and left.read_text().strip(), "the wrapper's child")
        sleeper = int(left.read_text())
        wait_for(lambda: b.power("status")[1] == "on", "power on")
        killed(b)
        assert alive(sleeper), "nothing was left running to end"
    finally:
        b.server.kill()
    again = Board(b.dir, sim, options=["--power-on"])
    try:
        assert again.power("on")[:2] == (0, "on")
        assert not alive(sleeper)
        assert re.search(r"the simulation of \S+ that an earlier server started \(pid \d+\) is "
                         r"still running: ending it", again.log()), again.log()
    finally:
        again.stop()


# A wrapper's simulation (not the server's own child) ends once its link
# closes, as at power off: no simulation runs on without its server.
def test_a_simulation_ends_when_its_link_closes(tmp_path, sim):
    pid_file = tmp_path / "sim.pid"
    command = simulation_command(sim)
    command[-1] = command[-1].replace("exec ", "", 1) + f" & echo $! > {pid_file}; wait"
    b = Board(tmp_path / "board", sim, options=["--power-on"], command=command)
    wait_for(lambda: b.power("status")[1] == "on", "power on")
    pid = int(pid_file.read_text())
    killed(b)
    wait_for(lambda: not alive(pid), "the simulation to end when its link closed")
    assert "the board server's link for" in b.console()
    assert "closed: the run ends, as at power off" in b.console()


# Two servers started at the same moment on one folder: one serves, the
# other names it and ends with status 2, leaving its control socket alone.
def test_one_server_per_folder(tmp_path, sim):
    for attempt in range(5):
        folder = tmp_path / f"board{attempt}"
        servers = [subprocess.Popen(
            [TOOL, "--port", "rfc2217:0", "--dir", str(folder), "--", *simulation_command(sim)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, start_new_session=True) for _ in range(2)]
        try:
            wait_for(lambda: any(s.poll() is not None for s in servers), "one server to give up")
            loser = next(s for s in servers if s.poll() is not None)
            winner = next(s for s in servers if s is not loser)
            assert loser.returncode == 2
            said = loser.stderr.read()
            assert f"another board server (pid {winner.pid}) already serves {folder}" in said
            assert winner.poll() is None
            done = subprocess.run([TOOL, "power", "on", "--dir", str(folder)],
                                  capture_output=True, text=True, timeout=TIMEOUT)
            assert (done.returncode, done.stdout) == (0, "on\n"), done.stderr
        finally:
            for s in servers:
                if s.poll() is None:
                    s.terminate()
                    s.wait(timeout=TIMEOUT)


# A simulation that closes its end of the link while it runs: the status
# says so.
def test_the_status_says_when_the_link_is_lost(tmp_path):
    closes = ("import os, time; os.write(3, bytes([255, 251, 1])); time.sleep(0.2); os.close(3); "
              "time.sleep(300)")
    server = subprocess.Popen(
        [TOOL, "--port", "rfc2217:0", "--dir", str(tmp_path / "board"), "--", sys.executable,
         "-c", closes], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        power = [TOOL, "power", "on", "--dir", str(tmp_path / "board")]
        wait_for(lambda: (tmp_path / "board" / "control").exists(), "the control socket")
        assert subprocess.run(power, capture_output=True, timeout=TIMEOUT).returncode == 0
        power[2] = "status"
        wait_for(lambda: "lost" in subprocess.run(power, capture_output=True, text=True,
                                                  timeout=TIMEOUT).stdout, "the status")
        assert subprocess.run(power, capture_output=True, text=True, timeout=TIMEOUT).stdout == (
            "on (the link to the simulation is lost: power off or cycle it)\n")
    finally:
        server.terminate()
        server.wait(timeout=TIMEOUT)


def refused(folder, sim):
    done = subprocess.run(
        [TOOL, "--port", "rfc2217:0", "--dir", str(folder), "--", *simulation_command(sim)],
        capture_output=True, text=True, timeout=TIMEOUT)
    return done.returncode, done.stderr


# A folder that another user could change is refused, with the reason,
# and nothing is made in it.
@pytest.mark.parametrize("mode, owner, said", [
    (0o777, None, "can be written by every user"),
    (0o775, None, "can be written by its group"),
    (0o1777, None, "can be written by every user"),
    (0o755, "nobody", "belongs to uid"),
])
def test_a_folder_others_can_change_is_refused(tmp_path, sim, mode, owner, said):
    folder = tmp_path / "board"
    folder.mkdir()
    os.chmod(folder, mode)
    if owner:
        if os.geteuid() != 0:
            pytest.skip("needs root to give the folder to another user")
        shutil.chown(folder, owner)
    code, stderr = refused(folder, sim)
    assert code == 2 and said in stderr, stderr
    assert list(folder.iterdir()) == []


# Files in the folder are never written through a symbolic link.
def test_no_file_is_written_through_a_link(tmp_path, sim):
    victim = tmp_path / "victim"
    victim.write_text("untouched\n")
    folder = tmp_path / "board"
    folder.mkdir(mode=0o700)
    (folder / "board.log").symlink_to(victim)
    code, stderr = refused(folder, sim)
    assert code == 2 and "board.log is a symbolic link" in stderr, stderr
    (folder / "board.log").unlink()
    (folder / "console.log").symlink_to(victim)
    b = Board(folder, sim)
    try:
        code, _, stderr = b.power("on")
        assert code == 1 and "console.log is a symbolic link" in stderr, stderr
        assert b.power("status")[:2] == (0, "off")
    finally:
        b.stop()
    assert victim.read_text() == "untouched\n"


# Under umask 000 the folder, its files and the control socket are still
# its owner's alone.
def test_owner_only_under_any_umask(tmp_path, sim):
    folder = tmp_path / "board"
    old = os.umask(0)
    try:
        b = Board(folder, sim)
    finally:
        os.umask(old)
    try:
        assert b.power("on")[:2] == (0, "on")
        for name, wanted in [(".", 0o700), ("control", 0o600), ("console.log", 0o600),
                             ("board.log", 0o600), ("lock", 0o600), ("address", 0o600)]:
            assert stat.S_IMODE((folder / name).lstat().st_mode) == wanted, name
    finally:
        b.stop()
    assert sorted(p.name for p in folder.iterdir()) == ["board.log", "console.log", "lock"]


@pytest.fixture
def shared_folder():
    """A folder every user can reach, for a board of root's that another
    user tries to reach, and a copy of the power command that user can
    run (the build may sit in a private folder)."""
    if os.geteuid() != 0:
        pytest.skip("needs root to act as a second local user")
    if not shutil.which("runuser"):
        pytest.skip("runuser is not installed")
    top = pathlib.Path(tempfile.mkdtemp())
    os.chmod(top, 0o755)
    shutil.copy(TOOL, top / "vpi_pty_board")
    os.chmod(top / "vpi_pty_board", 0o755)
    yield top
    shutil.rmtree(top)


def as_nobody(*argv):
    return subprocess.run(["runuser", "-u", "nobody", "--", *argv], capture_output=True,
                          text=True, timeout=TIMEOUT)


# Another local user can neither switch root's board, nor read its
# console, nor replace its files, nor reach its simulation.
def test_another_user_cannot_reach_the_board(shared_folder, sim):
    folder = shared_folder / "board"
    folder.mkdir(mode=0o755)
    b = Board(folder, sim)
    try:
        port = open_console(b)
        assert b.power("on")[:2] == (0, "on")
        assert port.read_until(banner(1)) == banner(1)
        tool = str(shared_folder / "vpi_pty_board")
        for command in ["off", "cycle", "status"]:
            done = as_nobody(tool, "power", command, "--dir", str(folder))
            assert done.returncode == 2 and "its control socket is for its owner only" in (
                done.stderr), done
        for name in ["console.log", "board.log"]:
            assert as_nobody("cat", str(folder / name)).returncode != 0, name
        assert as_nobody("rm", "-f", str(folder / "control")).returncode != 0
        assert as_nobody("ln", "-s", "/tmp", str(folder / "fake")).returncode != 0
        pid = simulation_pid(b)
        assert as_nobody("kill", "-TERM", str(pid)).returncode != 0
        assert b.power("status")[:2] == (0, "on")
        port.write(b"echo still mine\r")
        assert port.read_until(b"still mine\r\nsimboard> ").endswith(b"still mine\r\nsimboard> ")
        port.close()
    finally:
        b.stop()
