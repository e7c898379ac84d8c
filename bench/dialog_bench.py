"""The same firmware-like console dialog (bench/dialog.script: the example
board's prompt, two commands, a 100-line dump, halt) three ways, under
vvp and Verilator: the script host, in simulation time with no other
process; pexpect over the pty; labgrid's SerialDriver over TCP (RFC 2217).
Each is timed from the simulation's start to its exit, and the
simulation's instructions are counted under callgrind (the host's
process aside). Rows for make bench's table.
usage: dialog_bench.py BUILD [vvp|Verilator]"""
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

BUILD = pathlib.Path(sys.argv[1]).resolve()
ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "bench" / "dialog.script"
TIMEOUT = 600


def steps():
    """The dialog's steps, from the script itself: (expect TEXT | send TEXT)."""
    out = []
    for line in SCRIPT.read_text().splitlines():
        if line.startswith("expect "):
            out.append(("expect", line[7:].replace("\\r", "\r").replace("\\n", "\n")))
        elif line.startswith("sendline "):
            out.append(("send", line[9:] + "\r"))
    return out


def simulation(sim):
    if sim == "vvp":
        return ["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty", str(BUILD / "board_tb.vvp")]
    return [str(BUILD / "board_verilator")]


def published(folder):
    """The slave or address the simulation wrote into folder/channel."""
    path_file = folder / "channel"
    deadline = time.monotonic() + TIMEOUT
    while not (path_file.exists() and path_file.read_text().endswith("\n")):
        if time.monotonic() > deadline:
            raise RuntimeError("nothing published")
        time.sleep(0.005)
    return path_file.read_text().strip()


def pexpect_host(folder):
    import pexpect.fdpexpect

    fd = os.open(published(folder), os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    console = pexpect.fdpexpect.fdspawn(fd, timeout=TIMEOUT)
    for kind, text in steps():
        if kind == "send":
            console.send(text)
        else:
            console.expect_exact(text)
    os.close(fd)


def labgrid_host(folder):
    from labgrid import Target
    from labgrid.driver import SerialDriver
    from labgrid.resource import NetworkSerialPort

    host, port = published(folder).rsplit(":", 1)
    target = Target("board")
    NetworkSerialPort(target, name=None, host=host, port=int(port), speed=115200)
    console = SerialDriver(target, name=None)
    target.activate(console)
    for kind, text in steps():
        if kind == "send":
            console.write(text.encode())
        else:
            console.expect(re.escape(text), timeout=TIMEOUT)
    target.deactivate(console)


def run(sim, way, counted):
    """One run; returns (wall seconds, instructions or None)."""
    with tempfile.TemporaryDirectory() as work:
        folder = pathlib.Path(work)
        env = dict(os.environ, VPI_PTY_PATH=str(folder / "channel"))
        if way == "script":
            env["VPI_PTY_SCRIPT"] = str(SCRIPT)
        elif way == "labgrid":
            env["VPI_PTY_TCP"] = "rfc2217:127.0.0.1:0"
        command = simulation(sim)
        out = folder / "callgrind.out"
        if counted:
            command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        failure = []
        host = {"pexpect": pexpect_host, "labgrid": labgrid_host}.get(way)
        thread = None
        if host:
            def play():
                try:
                    host(folder)
                except Exception as error:  # said in the row
                    failure.append(repr(error))
            thread = threading.Thread(target=play)
            thread.start()
        output = process.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
        wall = time.monotonic() - started
        if thread:
            thread.join(TIMEOUT)
        if process.returncode != 0 or failure:
            raise RuntimeError(f"{way} under {sim}: status {process.returncode} "
                               f"{failure} {output[-300:]}")
        instructions = None
        if counted:
            summary = re.search(r"^summary: (\d+)", out.read_text(), re.M)
            instructions = int(summary.group(1)) if summary else None
        return wall, instructions


def main():
    sims = ["vvp"] + (["Verilator"] if (BUILD / "board_verilator").exists() else [])
    if len(sys.argv) > 2:
        sims = [s for s in sims if s == sys.argv[2]]
    for sim in sims:
        results = {}
        for way in ["script", "pexpect", "labgrid"]:
            try:
                walls = [run(sim.lower(), way, False)[0] for _ in range(3)]
                instructions = (run(sim.lower(), way, True)[1]
                                if shutil.which("valgrind") else None)
                results[way] = (statistics.median(walls), instructions)
            except Exception as error:
                print(f"| console dialog, {way}, {sim} | failed: {error} | | |", flush=True)
        if "script" not in results:
            continue
        base_wall, base_instructions = results["script"]
        for way, (wall, instructions) in results.items():
            label = {"script": "the script host", "pexpect": "pexpect over the pty",
                     "labgrid": "labgrid over TCP (RFC 2217)"}[way]
            counted = (f"{instructions / 1e6:.0f} M instructions in the simulation"
                       if instructions else "instructions not counted")
            ratio = "" if way == "script" else f"{wall / base_wall:.1f}x the script host's time"
            print(f"| console dialog (prompt, 2 commands, 100-line dump), {label}, {sim} | "
                  f"{wall:.3f} s wall (median of 3) | {counted} | {ratio} |", flush=True)


# What an expect costs while the design prints: the board's 100-line dump,
# five times, each waited for by an expression, by a text, or by a wait in
# time and no expect at all. The simulation's instructions under callgrind.
EXPECT_COSTS = {
    "expect /REGEX/": "expect /0630: [0-9a-f]{8} /",
    "expect TEXT": "expect 0630: ",
    "a wait, no expect": "wait 6 ms",
}


def expect_costs(sim):
    if not shutil.which("valgrind"):
        return
    for what, waits in EXPECT_COSTS.items():
        with tempfile.TemporaryDirectory() as work:
            folder = pathlib.Path(work)
            script = folder / "dumps.script"
            script.write_text("timeout 1 s\nexpect simboard> \n" +
                              f"sendline dump\n{waits}\n" * 5 + "sendline halt\nexpect halted\n")
            out = folder / "callgrind.out"
            env = dict(os.environ, VPI_PTY_SCRIPT=str(script))
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                   *simulation(sim)], cwd=folder, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            summary = re.search(r"^summary: (\d+)", out.read_text(), re.M)
            if done.returncode != 0 or not summary:
                print(f"| five 100-line dumps waited for by {what}, {sim} | failed: "
                      f"{done.stdout.decode(errors='replace')[-200:]!r} | | |", flush=True)
                continue
            print(f"| five 100-line dumps waited for by {what}, {sim} | "
                  f"{int(summary.group(1)) / 1e6:.0f} M instructions in the simulation | | |",
                  flush=True)


if __name__ == "__main__":
    main()
    if (BUILD / "board_verilator").exists() and len(sys.argv) <= 2:
        expect_costs("verilator")
