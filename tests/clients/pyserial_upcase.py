"""Talks to the UART example with pyserial, as a user's script would.

usage: pyserial_upcase.py PATH_FILE
Waits for the slave-path file, sends a line, expects it back upper case,
then sends Ctrl-D to end the simulation.
"""
import os
import sys
import time

import serial


def main():
    path_file = sys.argv[1]
    deadline = time.monotonic() + 20
    while not (os.path.exists(path_file) and open(path_file).read().endswith("\n")):
        if time.monotonic() > deadline:
            print(f"no slave path in {path_file}")
            return 1
        time.sleep(0.02)
    slave = open(path_file).read().strip()

    port = serial.Serial(slave, baudrate=115200, timeout=20)
    port.write(b"pyserial: hello, uart!\n")
    reply = port.readline()
    port.write(b"\x04")
    port.close()
    expected = b"PYSERIAL: HELLO, UART!\n"
    if reply != expected:
        print(f"expected {expected!r}, got {reply!r}")
        return 1
    print(f"ok: {reply!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
