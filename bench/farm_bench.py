"""Benchmarks of many boards, as rows of make bench's table:
- one vpi_pty_board --config with 32 boards (the example board under
  vvp), each with a pyserial client connected over RFC 2217: the time from
  `power on` of all 32 together to the whole banner at the first and at the
  last client; then, every board on and quiet, the server's CPU time over
  10 s and its memory;
- what one powered-on, idle board costs: its simulation's CPU share (a
  simulation runs flat out), under vvp and Verilator: how many boards a
  worker's cores hold;
- through the farm in network namespaces (tests/python/farm): the time
  from a client's `labgrid-client acquire` to the first banner byte at its
  console, power on included.
usage: farm_bench.py BUILD   (with build/venv's python: labgrid 26, PDUDaemon)"""
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

import serial
import yaml

from board_bench import board_command, cpu_seconds, row, wait_line

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(sys.argv[1]).resolve()
TOOL = str(BUILD / "vpi_pty_board")
BANNER_END = b"simboard> "
BOARDS = 32


def rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def many_boards(work):
    boards = [{"name": f"b{n:02d}", "port": "rfc2217:127.0.0.1:0", "dir": str(work / f"b{n:02d}"),
               "command": board_command("vvp")} for n in range(BOARDS)]
    config = work / "boards.yaml"
    config.write_text(yaml.safe_dump({"boards": boards}, sort_keys=False))
    server = subprocess.Popen([TOOL, "--config", str(config)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        addresses = [wait_line(work / b["name"] / "address", 120) for b in boards]
        ports = [serial.serial_for_url(f"rfc2217://{a}", baudrate=115200, timeout=300)
                 for a in addresses]
        idle_before = cpu_seconds(server.pid)
        time.sleep(5)
        idle_off = cpu_seconds(server.pid) - idle_before
        done = [None] * BOARDS
        started = time.monotonic()

        def read(n):
            if ports[n].read_until(BANNER_END).endswith(BANNER_END):
                done[n] = time.monotonic() - started

        readers = [threading.Thread(target=read, args=(n,)) for n in range(BOARDS)]
        for r in readers:
            r.start()
        powers = [subprocess.Popen([TOOL, "power", "on", "--config", str(config), b["name"]],
                                   stdout=subprocess.DEVNULL) for b in boards]
        for p in powers:
            p.wait(timeout=300)
        for r in readers:
            r.join(timeout=300)
        times = sorted(t for t in done if t is not None)
        if len(times) != BOARDS:
            raise RuntimeError(f"{BOARDS - len(times)} boards gave no banner")
        row(f"vpi_pty_board --config, {BOARDS} boards (vvp) powered on together: power on to "
            "the whole banner at a connected client", f"first {times[0] * 1e3:.0f} ms",
            f"last {times[-1] * 1e3:.0f} ms", f"on {os.cpu_count()} cores")
        before = cpu_seconds(server.pid)
        time.sleep(10)
        used = cpu_seconds(server.pid) - before
        row(f"vpi_pty_board --config, {BOARDS} boards: the server's CPU time over 10 s, every "
            "board on and quiet, a client each", f"{used * 1e3:.0f} ms",
            f"{used / 10 * 100:.2f}% of a core", f"off: {idle_off / 5 * 1e3:.0f} ms/s")
        row(f"vpi_pty_board --config, {BOARDS} boards: the server's memory (VmRSS)",
            f"{rss_kib(server.pid) / 1024:.1f} MiB", "", "")
        for p in ports:
            p.close()
    finally:
        server.terminate()
        server.wait(timeout=120)


def one_board_cost(work, sim):
    folder = work / f"one_{sim}"
    server = subprocess.Popen([TOOL, "--port", "rfc2217:0", "--dir", str(folder), "--power-on",
                               "--", *board_command(sim)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_line(folder / "address", 120)
        subprocess.run([TOOL, "power", "on", "--dir", str(folder)], check=True,
                       capture_output=True, timeout=120)
        pid = int((folder / "simulation").read_text().split()[0])
        # The shell execs the simulation: the pid is the simulator's.
        time.sleep(1)
        before, wall = cpu_seconds(pid), time.monotonic()
        time.sleep(5)
        share = (cpu_seconds(pid) - before) / (time.monotonic() - wall)
        row(f"one powered-on idle board's simulation, {sim}: its CPU share",
            f"{share * 100:.0f}% of a core", f"{1 / share:.1f} boards per core" if share else "",
            "")
    finally:
        server.terminate()
        server.wait(timeout=120)


def farm_acquire_to_banner():
    sys.path.insert(0, str(ROOT / "tests" / "python" / "farm"))
    os.environ["VPI_PTY_BUILD"] = str(BUILD)
    import test_farm
    if os.geteuid() != 0:
        row("farm in namespaces: acquire to the first banner byte", "not run: needs root", "", "")
        return
    with tempfile.TemporaryDirectory() as folder:
        farm = test_farm.Farm(pathlib.Path(folder))
        try:
            farm.start("coordinator", "coord", [str(test_farm.VENV / "labgrid-coordinator"), "-l",
                                                test_farm.COORDINATOR])
            farm.worker("worker1")
            farm.wait_for("the boards at the coordinator", lambda: any(
                r.startswith("worker1/worker1_vvp/") for r in farm.resources()))
            farm.client("-p", "bench", "create")
            farm.client("-p", "bench", "add-match", "worker1/worker1_vvp/*")
            reader = subprocess.Popen(
                ["ip", "netns", "exec", farm.ns["client"], sys.executable, "-c",
                 "import serial, sys, time\n"
                 "p = serial.serial_for_url('rfc2217://10.231.0.11:5555', timeout=120)\n"
                 "print('open', flush=True)\n"
                 "p.read(1)\n"
                 "print(time.monotonic(), flush=True)\n"],
                stdout=subprocess.PIPE, text=True)
            assert reader.stdout.readline().strip() == "open"
            started = time.monotonic()
            farm.client("-p", "bench", "acquire")
            farm.client("-p", "bench", "power", "on")
            first_byte = float(reader.stdout.readline())
            reader.wait(timeout=60)
            row("farm in network namespaces: a client's acquire and power on to the first banner "
                "byte at its console (labgrid 26, PDUDaemon 1.1.1, vvp)",
                f"{(first_byte - started) * 1e3:.0f} ms", "", "")
        finally:
            farm.tear_down()


def main():
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        many_boards(work)
        for sim in ["vvp"] + (["verilator"] if (BUILD / "board_verilator").exists() else []):
            one_board_cost(work, sim)
    farm_acquire_to_banner()


if __name__ == "__main__":
    main()
