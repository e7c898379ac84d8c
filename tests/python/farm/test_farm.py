"""A farm that spans machines, built in network namespaces, each standing
for a machine on one LAN (a bridge in a namespace of its own):

- a coordinator host running labgrid-coordinator;
- two workers, each running one vpi_pty_board --config with two simulated
  boards (the example board under vvp and under Verilator) on the worker's
  own address, PDUDaemon with the localcmdline configuration and the
  exporter's resources that `vpi_pty_board export` writes, and
  labgrid-exporter;
- a client host, from which labgrid-client and a pytest through labgrid's
  plugin use the boards.

labgrid 26 and PDUDaemon 1.1 come from build/venv. Skipped, saying why,
where namespaces cannot be made."""

import os
import re
import secrets
import signal
import subprocess
import sys
import time
from pathlib import Path

import pexpect
import pytest
import yaml

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()
VENV = Path(sys.executable).parent
TIMEOUT = 60
COORDINATOR = "10.231.0.1:20408"
HOSTS = {"coord": "10.231.0.1", "worker1": "10.231.0.11", "worker2": "10.231.0.12",
         "client": "10.231.0.100"}


def sh(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True, timeout=TIMEOUT)


def simulation(kind):
    if kind == "vvp":
        run = f"exec vvp -n -M {BUILD} -m vpi_pty {BUILD}/board_tb.vvp"
    else:
        run = f"exec {BUILD}/board_verilator"
    return ["sh", "-c", run + " +boot=$VPI_PTY_BOOT"]


class Farm:
    def __init__(self, folder):
        self.folder = folder
        tag = secrets.token_hex(2)
        self.ns = {host: f"vpf{tag}{host}" for host in [*HOSTS, "lan"]}
        self.processes = {}
        self.made = []
        self._network(tag)

    def _network(self, tag):
        lan = self.ns["lan"]
        sh("ip", "netns", "add", lan)
        self.made.append(lan)
        sh("ip", "-n", lan, "link", "add", "br0", "type", "bridge")
        sh("ip", "-n", lan, "link", "set", "br0", "up")
        for n, (host, address) in enumerate(HOSTS.items()):
            ns = self.ns[host]
            sh("ip", "netns", "add", ns)
            self.made.append(ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            inside, outside = f"vf{tag}{n}a", f"vf{tag}{n}b"
            sh("ip", "link", "add", inside, "netns", ns, "type", "veth", "peer", "name", outside,
               "netns", lan)
            sh("ip", "-n", ns, "addr", "add", address + "/24", "dev", inside)
            sh("ip", "-n", ns, "link", "set", inside, "up")
            sh("ip", "-n", lan, "link", "set", outside, "master", "br0", "up")

    def start(self, name, host, command, env=None):
        log = open(self.folder / f"{name}.log", "w")
        process = subprocess.Popen(["ip", "netns", "exec", self.ns[host], *command],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, **(env or {})), start_new_session=True,
                                   cwd=self.folder)
        self.processes[name] = process
        return process

    def stop(self, name):
        process = self.processes.pop(name)
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def log(self, name):
        return (self.folder / f"{name}.log").read_text()

    def client(self, *args, user="farmer", check=True):
        done = subprocess.run(["ip", "netns", "exec", self.ns["client"],
                               str(VENV / "labgrid-client"), *args], capture_output=True,
                              text=True, timeout=TIMEOUT,
                              env=dict(os.environ, LG_COORDINATOR=COORDINATOR, LG_USERNAME=user,
                                       LG_HOSTNAME="client"))
        if check:
            assert done.returncode == 0, f"labgrid-client {' '.join(args)}:\n" \
                                         f"{done.stdout}{done.stderr}"
        return done

    def worker(self, host):
        folder = self.folder / host
        folder.mkdir(mode=0o700)
        address = HOSTS[host]
        boards = [{"name": f"{host}_{kind}", "port": f"rfc2217:{address}:{5555 + n}",
                   "dir": str(folder / kind), "command": simulation(kind)}
                  for n, kind in enumerate(["vvp", "verilator"])]
        config = folder / "boards.yaml"
        config.write_text(yaml.safe_dump({"boards": boards}, sort_keys=False))
        sh(str(BUILD / "vpi_pty_board"), "export", "--config", str(config), "--exporter",
           str(folder / "exporter.yaml"), "--pdudaemon", str(folder / "pdudaemon.conf"),
           "--pdudaemon-address", f"{address}:16421")
        self.start(f"{host}_boards", host, [str(BUILD / "vpi_pty_board"), "--config",
                                            str(config)])
        self.start(f"{host}_pdudaemon", host, [str(VENV / "pdudaemon"), "--conf",
                                               str(folder / "pdudaemon.conf"), "--listener",
                                               "http", "--logfile",
                                               str(folder / "pdudaemon.log")])
        self.start(f"{host}_exporter", host, [str(VENV / "labgrid-exporter"), "-c", COORDINATOR,
                                              "-n", host, "--hostname", address,
                                              str(folder / "exporter.yaml")])
        return config

    def resources(self):
        return self.client("resources").stdout.split()

    def wait_for(self, what, condition):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            assert time.monotonic() < deadline, f"{what} within {TIMEOUT} s"
            time.sleep(0.2)

    def tear_down(self):
        for name in list(self.processes):
            self.stop(name)
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


@pytest.fixture(scope="module")
def farm(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root here")
    probe = f"vpfprobe{secrets.token_hex(2)}"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"network namespaces cannot be made here: {made.stderr.strip()}")
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    folder = tmp_path_factory.mktemp("farm")
    folder.chmod(0o700)
    f = Farm(folder)
    try:
        f.start("coordinator", "coord", [str(VENV / "labgrid-coordinator"), "-l", COORDINATOR])
        f.configs = {host: f.worker(host) for host in ("worker1", "worker2")}
        everything = {f"{host}/{host}_{kind}/{resource}" for host in ("worker1", "worker2")
                      for kind in ("vvp", "verilator")
                      for resource in ("NetworkSerialPort", "PDUDaemonPort")}
        f.wait_for("every board's resources at the coordinator",
                   lambda: everything <= set(f.client("resources", check=False).stdout.split()))
        yield f
    finally:
        f.tear_down()


def test_a_place_powered_and_its_console_from_the_client_host(farm):
    assert farm.client("places").stdout == ""
    farm.client("-p", "console1", "create")
    farm.client("-p", "console1", "add-match", "worker1/worker1_vvp/*")
    farm.client("-p", "console1", "acquire")
    assert "console1" in farm.client("places").stdout
    farm.client("-p", "console1", "power", "cycle", "-t", "1")
    # The console opened after the power cycle: the boot's output whole.
    console = pexpect.spawn("ip", ["netns", "exec", farm.ns["client"],
                                   str(VENV / "labgrid-client"), "-p", "console1", "console"],
                            env=dict(os.environ, LG_COORDINATOR=COORDINATOR,
                                     LG_USERNAME="farmer", LG_HOSTNAME="client"),
                            timeout=TIMEOUT, encoding="latin-1")
    try:
        console.expect_exact("\r\nsimboard 1.0: power-on 1, reset 0\r\nsimboard> ")
        console.send("echo across machines\r")
        console.expect_exact("across machines\r\nsimboard> ")
    finally:
        console.terminate(force=True)
    farm.client("-p", "console1", "power", "off")
    farm.client("-p", "console1", "release")
    # The board listened on its worker's own address, said at the start.
    assert "10.231.0.11:5555" in farm.log("worker1_boards")


def test_a_pytest_through_labgrids_plugin_and_the_coordinator(farm, tmp_path):
    farm.client("-p", "verilator2", "create")
    farm.client("-p", "verilator2", "add-match", "worker2/worker2_verilator/*")
    farm.client("-p", "verilator2", "acquire")
    env = tmp_path / "remote.yaml"
    env.write_text(yaml.safe_dump({"targets": {"main": {
        "resources": {"RemotePlace": {"name": "verilator2"}},
        "drivers": {"SerialDriver": {}, "PDUDaemonDriver": {"delay": 1.0},
                    "SerialPortDigitalOutputDriver": {"signal": "dtr", "invert": True},
                    "DigitalOutputResetDriver": {"delay": 0.3}}}}}, sort_keys=False))
    done = subprocess.run(
        ["ip", "netns", "exec", farm.ns["client"], sys.executable, "-m", "pytest", "-q",
         "-p", "no:cacheprovider", "--lg-env", str(env), "--lg-coordinator", COORDINATOR,
         str(Path(__file__).parent / "remote_board.py")],
        capture_output=True, text=True, timeout=300,
        env=dict(os.environ, LG_USERNAME="farmer", LG_HOSTNAME="client"))
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r"\b5 passed\b", done.stdout), done.stdout
    farm.client("-p", "verilator2", "release")


def test_a_second_client_waits_for_the_first_to_release(farm):
    farm.client("-p", "shared", "create")
    farm.client("-p", "shared", "add-match", "worker2/worker2_vvp/*")
    farm.client("-p", "shared", "acquire", user="alice")
    refused = farm.client("-p", "shared", "acquire", user="bob", check=False)
    assert refused.returncode != 0 and "acquired" in refused.stdout + refused.stderr, \
        refused.stdout + refused.stderr
    farm.client("-p", "shared", "release", user="alice")
    farm.client("-p", "shared", "acquire", user="bob")
    farm.client("-p", "shared", "release", user="bob")


def test_a_worker_that_goes_away_leaves_the_other_working(farm):
    farm.stop("worker2_exporter")
    farm.wait_for("worker2's resources gone from the coordinator",
                  lambda: not any(r.startswith("worker2/") for r in farm.resources()))
    assert "worker1/worker1_vvp/NetworkSerialPort" in farm.resources()
    farm.client("-p", "verilator1", "create")
    farm.client("-p", "verilator1", "add-match", "worker1/worker1_verilator/*")
    farm.client("-p", "verilator1", "acquire")
    farm.client("-p", "verilator1", "power", "cycle", "-t", "1")
    status = sh(str(BUILD / "vpi_pty_board"), "status", "--config",
                str(farm.configs["worker1"])).stdout
    assert "worker1_verilator: on" in status, status
    farm.client("-p", "verilator1", "power", "off")
    farm.client("-p", "verilator1", "release")


def test_the_documented_client_commands_run_as_printed(farm):
    """docs/board.md's client commands, on the client host, with
    LG_COORDINATOR naming the farm's coordinator."""
    text = (ROOT / "docs" / "board.md").read_text().split("\n## A farm of simulated boards\n")[1]
    lines = re.findall(r"```sh\n(.*?)```", text, re.S)[0].strip().splitlines()
    assert lines[0] == "labgrid-client places" and lines[-1].endswith("release"), lines
    env = dict(os.environ, LG_COORDINATOR=COORDINATOR, LG_USERNAME="reader",
               LG_HOSTNAME="client", PATH=f"{VENV}{os.pathsep}{os.environ['PATH']}")
    for line in lines:
        done = subprocess.run(["ip", "netns", "exec", farm.ns["client"], "sh", "-c", line],
                              capture_output=True, text=True, timeout=TIMEOUT, env=env)
        assert done.returncode == 0, f"{line}:\n{done.stdout}{done.stderr}"
        if "power cycle" in line:
            status = sh(str(BUILD / "vpi_pty_board"), "status", "--config",
                        str(farm.configs["worker1"])).stdout
            assert "worker1_vvp: on" in status, status
