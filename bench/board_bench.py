"""Benchmarks of vpi_pty_board, as rows of make bench's table:
- the time from `power on` to the whole banner at a client already
  connected (pyserial over RFC 2217), the median of 5, under vvp and
  Verilator;
- the relay's echo throughput (through the loop design) for a
  pyserial client of the server's port against one on the simulation's
  own telnet port;
- the server's CPU time over 10 s idle: the board on, a client
  connected, nothing sent.
usage: board_bench.py BUILD"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import serial

BUILD = pathlib.Path(sys.argv[1]).resolve()
TOOL = str(BUILD / "vpi_pty_board")
BANNER_END = b"simboard> "


def row(what, result, second="", third=""):
    print(f"| {what} | {result} | {second} | {third} |", flush=True)


def wait_line(path, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().endswith("\n"):
            return path.read_text().strip()
        time.sleep(0.01)
    raise RuntimeError(f"nothing in {path}")


def cpu_seconds(pid):
    """The user and system CPU time of process `pid` so far."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, folder, command, options=()):
        self.dir = folder
        self.process = subprocess.Popen(
            [TOOL, "--port", "rfc2217:0", "--dir", str(folder), *options, "--", *command],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.address = wait_line(folder / "address")

    def power(self, command):
        subprocess.run([TOOL, "power", command, "--dir", str(self.dir)], check=True,
                       capture_output=True, timeout=120)

    def cpu_seconds(self):
        return cpu_seconds(self.process.pid)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def board_command(sim):
    if sim == "vvp":
        run = f"exec vvp -n -M {BUILD} -m vpi_pty {BUILD}/board_tb.vvp"
    else:
        run = f"exec {BUILD}/board_verilator"
    return ["sh", "-c", run + " +boot=$VPI_PTY_BOOT"]


def loop_command(sim):
    if sim == "vvp":
        return ["vvp", "-n", "-M", str(BUILD), "-m", "vpi_pty", str(BUILD / "bench_uart_bridged.vvp")]
    return [str(BUILD / "uart_loop_verilator")]


def echo_rate(address, size):
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=60)
    data = bytes(i % 200 + 32 for i in range(size))
    started = time.monotonic()
    port.write(data)
    got = port.read(size)
    elapsed = time.monotonic() - started
    port.close()
    if got != data:
        raise RuntimeError(f"echo: {len(got)} of {size} bytes back, changed: {got != data[:len(got)]}")
    return size / elapsed


def main():
    sims = ["vvp"] + (["Verilator"] if (BUILD / "board_verilator").exists() else [])
    for sim in sims:
        with tempfile.TemporaryDirectory() as work:
            server = Server(pathlib.Path(work) / "board", board_command(sim.lower()))
            try:
                port = serial.serial_for_url(f"rfc2217://{server.address}", baudrate=115200,
                                             timeout=60)
                times = []
                for _ in range(5):
                    started = time.monotonic()
                    server.power("cycle")
                    if not port.read_until(BANNER_END).endswith(BANNER_END):
                        raise RuntimeError("no banner")
                    times.append(time.monotonic() - started)
                port.close()
                row(f"vpi_pty_board: power on to the whole banner at a connected client, {sim}",
                    f"{statistics.median(times) * 1e3:.0f} ms (median of 5)",
                    f"{min(times) * 1e3:.0f} to {max(times) * 1e3:.0f} ms")
            finally:
                server.stop()
    for sim in ["vvp"] + (["Verilator"] if (BUILD / "uart_loop_verilator").exists() else []):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            env = dict(os.environ, VPI_PTY_TCP="telnet:127.0.0.1:0", VPI_PTY_PATH=str(work / "direct"))
            direct = subprocess.Popen(loop_command(sim.lower()), env=env, cwd=work,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            size = 5000 if sim == "vvp" else 20000
            try:
                direct_rate = echo_rate(wait_line(work / "direct"), size)
            finally:
                direct.terminate()
                direct.wait(timeout=60)
            server = Server(work / "board", loop_command(sim.lower()), ["--power-on"])
            try:
                server.power("on")  # returns once the board is on
                relayed_rate = echo_rate(server.address, size)
            finally:
                server.stop()
            row(f"vpi_pty_board: echo of {size} bytes through the server vs the simulation on a "
                f"TCP port of its own, pyserial rfc2217://, {sim}",
                f"{relayed_rate:.0f} vs {direct_rate:.0f} bytes/s",
                f"{relayed_rate / direct_rate:.2f}x")
    with tempfile.TemporaryDirectory() as work:
        server = Server(pathlib.Path(work) / "board", board_command("vvp"), ["--power-on"])
        try:
            port = serial.serial_for_url(f"rfc2217://{server.address}", baudrate=115200,
                                         timeout=60)
            port.read_until(BANNER_END)
            before = server.cpu_seconds()
            time.sleep(10)
            used = server.cpu_seconds() - before
            port.close()
            row("vpi_pty_board: the server's CPU time over 10 s idle (board on, client connected)",
                f"{used * 1e3:.0f} ms", f"{used / 10 * 100:.2f}% of a core")
        finally:
            server.stop()


if __name__ == "__main__":
    main()
