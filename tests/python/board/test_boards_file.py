"""vpi_pty_board --config: the boards of one YAML file served by one
process. Each board is on its own (its port, its folder, its power, its
trouble); bad entries are refused at start with the file, line and
reason; export writes the labgrid exporter's and PDUDaemon's
configuration, whose power commands work as PDUDaemon runs them."""

import json
import os
import signal
import subprocess
import time

import pytest
import serial
import yaml

from conftest import BUILD, TIMEOUT, TOOL, banner, simulation_command


def write_boards(path, boards):
    path.write_text(yaml.safe_dump({"boards": boards}, sort_keys=False))
    return path


class Farm:
    """One server for the boards of `config`, started and waited for."""

    def __init__(self, config, folders):
        self.config = config
        self.server = subprocess.Popen([TOOL, "--config", str(config)], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True, start_new_session=True)
        deadline = time.monotonic() + TIMEOUT
        self.address = {}
        for name, folder in folders.items():
            address = folder / "address"
            while not (address.exists() and address.read_text().endswith("\n")):
                assert self.server.poll() is None, self.server.communicate()[0]
                assert time.monotonic() < deadline, "no address for " + name
                time.sleep(0.02)
            self.address[name] = address.read_text().strip()

    def run(self, *args):
        done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def wait_on(self, name):
        """Until a board powered on at start is on: a power on answers then."""
        assert self.run("power", "on", "--config", str(self.config), name)[:2] == (0, "on\n")

    def stop(self):
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
        return self.server.communicate(timeout=TIMEOUT)[0]


@pytest.fixture
def farm(tmp_path):
    started = []

    def start(boards):
        config = write_boards(tmp_path / "boards.yaml", boards)
        f = Farm(config, {b["name"]: tmp_path / b["name"] for b in boards})
        started.append(f)
        return f

    yield start
    for f in started:
        f.stop()


def board_entry(tmp_path, name, sim="vvp", **more):
    entry = {"name": name, "port": "rfc2217:127.0.0.1:0", "dir": str(tmp_path / name),
             "command": simulation_command(sim)}
    entry.update(more)
    return entry


def read_banner(address, power_on):
    port = serial.serial_for_url(f"rfc2217://{address}", timeout=TIMEOUT)
    try:
        want = banner(power_on)
        got = port.read_until(want[-10:], size=4096)
        return got
    finally:
        port.close()


def test_each_board_has_its_own_port_power_and_state(tmp_path, farm):
    f = farm([board_entry(tmp_path, "vvp_board"),
              board_entry(tmp_path, "verilator_board", "verilator", power_on=True)])
    f.wait_on("verilator_board")
    code, out, _ = f.run("status", "--config", str(f.config))
    assert (code, out) == (0, "vvp_board: off\nverilator_board: on\n")
    # By name, and by number (as PDUDaemon's index gives it).
    assert f.run("power", "on", "--config", str(f.config), "vvp_board")[:2] == (0, "on\n")
    assert f.run("power", "cycle", "--config", str(f.config), "2")[:2] == (0, "on\n")
    assert read_banner(f.address["vvp_board"], 1).endswith(banner(1))
    # The cycle was the Verilator board's second power-on.
    assert read_banner(f.address["verilator_board"], 2).endswith(banner(2))
    assert f.run("power", "off", "--config", str(f.config), "vvp_board")[:2] == (0, "off\n")
    code, out, _ = f.run("status", "--config", str(f.config))
    assert out.splitlines() == ["vvp_board: off (the last run ended, killed by SIGTERM)",
                                "verilator_board: on"], out
    code, _, err = f.run("power", "on", "--config", str(f.config), "board9")
    assert code == 2 and 'names no board "board9": vvp_board, verilator_board' in err


def test_a_board_that_fails_leaves_the_others_alone(tmp_path, farm):
    f = farm([board_entry(tmp_path, "good", power_on=True),
              board_entry(tmp_path, "broken", command=["sh", "-c", "echo no design; exit 3"])])
    f.wait_on("good")
    code, _, err = f.run("power", "on", "--config", str(f.config), "broken")
    assert code == 1 and "exit status 3" in err, err
    code, out, _ = f.run("status", "--config", str(f.config))
    assert out.splitlines() == ["good: on",
                                "broken: off (the last run ended by itself, exit status 3)"]
    assert read_banner(f.address["good"], 1).endswith(banner(1))
    said = f.stop()
    # SIGTERM ends every board, each said by its name.
    for name in ("good", "broken"):
        assert f"[{name}] vpi_pty_board: ended" in said, said
    assert not (tmp_path / "good" / "simulation").exists()


BAD = [
    ("unknown key", {"name": "a", "port": "0", "dir": "D/a", "command": ["true"], "colour": 1},
     ":7: unknown key \"colour\""),
    ("no command", {"name": "a", "port": "0", "dir": "D/a"}, ":2: this board has no command"),
    ("bad port", {"name": "a", "port": "ttyS0", "dir": "D/a", "command": ["true"]},
     ":3: the port \"ttyS0\" is not [telnet:|rfc2217:][HOST:]PORT[,takeover]"),
    ("command a text", {"name": "a", "port": "0", "dir": "D/a", "command": "vvp sim.vvp"},
     ":5: the command is a list"),
    ("negative grace", {"name": "a", "port": "0", "dir": "D/a", "command": ["true"],
                        "grace": -1}, ":7: grace is whole seconds"),
    ("not a command", {"name": "a", "port": "0", "dir": "D/a", "command": ["no-such-sim"]},
     ":2: board a: cannot start the simulation: no-such-sim is not a command"),
]


@pytest.mark.parametrize("entry, said", [(e, s) for _, e, s in BAD], ids=[n for n, _, _ in BAD])
def test_a_bad_entry_is_refused_at_start(tmp_path, entry, said):
    good = board_entry(tmp_path, "good")
    entry = {k: (v.replace("D", str(tmp_path)) if k == "dir" else v) for k, v in entry.items()}
    config = write_boards(tmp_path / "boards.yaml", [entry, good])
    done = subprocess.run([TOOL, "--config", str(config)], capture_output=True, text=True,
                          timeout=TIMEOUT)
    assert done.returncode == 2, done.stderr
    assert f"{config}{said}" in done.stderr, done.stderr
    # Nothing was served: no board's folder was taken.
    assert not (tmp_path / "good").exists()


@pytest.mark.parametrize("twice", ["name", "dir", "port"])
def test_two_boards_may_not_share(tmp_path, twice):
    first = board_entry(tmp_path, "one", port="rfc2217:127.0.0.1:5599")
    second = board_entry(tmp_path, "two", port="rfc2217:127.0.0.1:5598")
    second[twice] = first[twice]
    config = write_boards(tmp_path / "boards.yaml", [first, second])
    done = subprocess.run([TOOL, "--config", str(config)], capture_output=True, text=True,
                          timeout=TIMEOUT)
    # The line of the second board's own key: the last that gives it.
    line = max(n for n, text in enumerate(config.read_text().splitlines(), 1)
               if text.strip().lstrip("- ").startswith(f"{twice}:"))
    assert done.returncode == 2, done.stderr
    assert f"{config}:{line}: another board" in done.stderr, done.stderr


def test_a_board_that_cannot_be_served_refuses_the_start(tmp_path, farm):
    taken = farm([board_entry(tmp_path, "taken")])
    config = write_boards(tmp_path / "second.yaml", [board_entry(tmp_path, "free"),
                                                      board_entry(tmp_path, "taken")])
    done = subprocess.run([TOOL, "--config", str(config)], capture_output=True, text=True,
                          timeout=TIMEOUT)
    assert done.returncode == 2, done.stderr
    assert "already serves" in done.stderr and "board taken cannot be served" in done.stderr
    # The board it had taken is let go again, and the first server still serves its own.
    assert not (tmp_path / "free" / "control").exists()
    assert taken.run("status", "--config", str(taken.config))[1] == "taken: off\n"


def test_export_gives_the_exporter_and_pdudaemon_their_configuration(tmp_path, farm):
    f = farm([board_entry(tmp_path, "board1", port="rfc2217:127.0.0.1:0")])
    code, _, err = f.run("export", "--config", str(f.config))
    assert code == 2 and "a farm needs its port fixed" in err
    f.stop()
    port = f.address["board1"].rsplit(":", 1)[1]
    f = farm([board_entry(tmp_path, "board1", port=f"rfc2217:127.0.0.1:{port}")])
    exporter, pdudaemon = tmp_path / "exporter.yaml", tmp_path / "pdudaemon.conf"
    assert f.run("export", "--config", str(f.config), "--exporter", str(exporter),
                 "--pdudaemon", str(pdudaemon), "--pdudaemon-address", "127.0.0.1:16999")[0] == 0
    assert yaml.safe_load(exporter.read_text()) == {"board1": {
        "NetworkSerialPort": {"host": "127.0.0.1", "port": int(port), "speed": 115200,
                              "protocol": "rfc2217"},
        "PDUDaemonPort": {"host": "127.0.0.1:16999", "pdu": "vpi_pty_board", "index": 1}}}
    pdu = json.loads(pdudaemon.read_text())
    assert pdu["daemon"]["port"] == 16999
    driver = pdu["pdus"]["vpi_pty_board"]
    assert driver["driver"] == "localcmdline"
    # As PDUDaemon's localcmdline runs them: the port put in with %, then
    # through the shell.
    assert subprocess.run(driver["cmd_on"] % "1", shell=True, timeout=TIMEOUT).returncode == 0
    assert f.run("status", "--config", str(f.config))[1] == "board1: on\n"
    assert subprocess.run(driver["cmd_off"] % "1", shell=True, timeout=TIMEOUT).returncode == 0
    assert f.run("status", "--config", str(f.config))[1].startswith("board1: off")


def free_port_or(port):
    import socket
    try:
        socket.create_server(("127.0.0.1", port)).close()
        return port
    except OSError:
        with socket.create_server(("127.0.0.1", 0)) as s:
            return s.getsockname()[1]


def test_the_documented_commands_run_as_printed(tmp_path):
    """docs/board.md's "Many boards from one server", from the project
    root as printed; where its ports are taken here, or the clone left the
    file group-writable, a copy of examples/board/boards.yaml beside it."""
    import re
    from conftest import ROOT
    text = (ROOT / "docs" / "board.md").read_text().split("\n## Many boards from one server\n")[1]
    lines = re.findall(r"```sh\n(.*?)```", text, re.S)[0].strip().splitlines()
    assert lines[0].endswith(" &") and lines[-1] == "kill $!", lines
    config = "examples/board/boards.yaml"
    original = (ROOT / config).read_text()
    ports = [free_port_or(5561), free_port_or(5562)]
    # A clone made under a umask of 002 leaves the file group-writable,
    # which the server refuses (as it should): the copy is not.
    loose = (ROOT / config).stat().st_mode & 0o022
    if ports != [5561, 5562] or loose:
        copy = ROOT / "examples" / "board" / f".boards_{tmp_path.name}.yaml"
        copy.write_text(original.replace("5561", str(ports[0])).replace("5562", str(ports[1])))
        copy.chmod(0o644)
        lines = [line.replace(config, str(copy.relative_to(ROOT))) for line in lines]
    server = subprocess.Popen(["sh", "-c", "exec " + lines[0][:-2]], cwd=ROOT,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        for board in ("board1", "board2"):
            address = BUILD / board / "address"
            while not (address.exists() and address.read_text().endswith("\n")):
                assert server.poll() is None, server.communicate()[0]
                assert time.monotonic() < deadline
                time.sleep(0.02)
        # board2 powers on at start: the page's status shows it on once it is.
        config_used = lines[1].split("--config ")[1].split()[0]
        assert subprocess.run([TOOL, "power", "on", "--config", config_used, "board2"],
                              cwd=ROOT, capture_output=True, timeout=TIMEOUT).returncode == 0
        said = [subprocess.run(["sh", "-c", line], cwd=ROOT, capture_output=True, text=True,
                               timeout=TIMEOUT) for line in lines[1:-1]]
        for line, done in zip(lines[1:-1], said):
            assert done.returncode == 0, f"{line}: {done.stderr}"
        assert said[0].stdout == "on\n"
        assert said[1].stdout == "board1: on\nboard2: on\n"
        assert yaml.safe_load(said[2].stdout.split("\n# PDUDaemon")[0])["board2"][
            "NetworkSerialPort"]["port"] == ports[1]
    finally:
        server.send_signal(signal.SIGTERM)
        server.communicate(timeout=TIMEOUT)
        for copy in (ROOT / "examples" / "board").glob(".boards_*.yaml"):
            copy.unlink()


@pytest.mark.parametrize("mode, said", [(0o664, "can be written by its group"),
                                        (0o646, "can be written by every user")])
def test_a_file_others_may_change_is_refused(tmp_path, mode, said):
    """The file says what the server runs: another user who could write it
    could run commands as the server's user."""
    config = write_boards(tmp_path / "boards.yaml", [board_entry(tmp_path, "one")])
    config.chmod(mode)
    for command in (["--config", str(config)], ["status", "--config", str(config)],
                    ["power", "on", "--config", str(config), "one"]):
        done = subprocess.run([TOOL, *command], capture_output=True, text=True, timeout=TIMEOUT)
        assert done.returncode == 2 and said in done.stderr, (command, done.stderr)
    assert not (tmp_path / "one").exists()


def test_each_board_keeps_the_single_servers_guarantees(tmp_path, farm):
    """A folder that others may write is refused, as with --dir; and the
    simulations end with their server, however it ends."""
    loose = tmp_path / "loose"
    loose.mkdir(mode=0o700)
    loose.chmod(0o770)
    config = write_boards(tmp_path / "loose.yaml", [board_entry(tmp_path, "loose")])
    done = subprocess.run([TOOL, "--config", str(config)], capture_output=True, text=True,
                          timeout=TIMEOUT)
    assert done.returncode == 2 and "can be written by its group" in done.stderr, done.stderr

    f = farm([board_entry(tmp_path, "one", power_on=True),
              board_entry(tmp_path, "two", "verilator", power_on=True)])
    f.wait_on("one")
    f.wait_on("two")
    assert f.run("status", "--config", str(f.config))[1] == "one: on\ntwo: on\n"
    pids = [int((tmp_path / name / "simulation").read_text().split()[0]) for name in ("one", "two")]
    f.server.kill()
    f.server.wait(timeout=TIMEOUT)
    deadline = time.monotonic() + TIMEOUT
    for pid in pids:
        # Gone, or a zombie that nothing runs in any more.
        while os.path.exists(f"/proc/{pid}/stat"):
            if open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
                break
            assert time.monotonic() < deadline, f"simulation {pid} outlived its server"
            time.sleep(0.05)
