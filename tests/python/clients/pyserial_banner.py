"""Reads a design's banner with pyserial, as a user's script would.

usage: pyserial_banner.py PATH_FILE DELAY
Sleeps DELAY seconds, waits for the slave-path file, opens the slave (which
flushes what the pty holds), prints the first line that comes, then types
"passed": the design echoes it upper-cased, and the bridge's PASS_TEXT
ends the run.
"""
import sys
import time

import serial

from slave_path import wait_for_slave


def main():
    path_file, delay = sys.argv[1], float(sys.argv[2])
    time.sleep(delay)
    slave = wait_for_slave(path_file)
    if slave is None:
        print(f"no slave path in {path_file}")
        return 1
    port = serial.Serial(slave, timeout=10)
    line = port.readline()
    port.write(b"passed\n")
    port.flush()
    port.close()
    print(f"banner: {line!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
