"""Talks to the UART example with pyserial, as a user's script would.

usage: pyserial_upcase.py PATH_FILE
Waits for the slave-path file, sends a line, expects it back upper case,
then sends Ctrl-D to end the simulation.
"""
import sys

import serial

from slave_path import wait_for_slave


def main():
    path_file = sys.argv[1]
    slave = wait_for_slave(path_file)
    if slave is None:
        print(f"no slave path in {path_file}")
        return 1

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
