"""A 1 MiB echo through pyserial, as a user's script would run it, over a
channel's TCP port: rfc2217:// on a telnet port or socket:// on a raw one.

usage: remote_serial_echo.py rfc2217|socket ADDRESS BYTES
Prints: seconds to open, KiB/s, bytes lost, bytes changed. At most 1024
bytes are in flight. Ends the echo testbench with one more byte.
"""
import random
import sys
import time

import serial


def main():
    kind, address, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    start = time.monotonic()
    port = serial.serial_for_url(f"{kind}://{address}", baudrate=115200, timeout=5)
    opened = time.monotonic() - start
    data = random.Random(42).randbytes(size)
    window, sent, got = 1024, 0, bytearray()
    start = time.monotonic()
    while len(got) < size:
        if sent < size and sent - len(got) < window:
            n = min(window - (sent - len(got)), size - sent)
            port.write(data[sent:sent + n])
            sent += n
        chunk = port.read(max(1, min(4096, port.in_waiting)))
        if not chunk:
            break  # nothing for 5 s: the rest is lost
        got += chunk
    seconds = time.monotonic() - start
    changed = sum(1 for a, b in zip(got, data) if a != b)
    port.write(b"\0")
    time.sleep(0.1)
    port.close()
    print(f"{opened:.3f} {size / 1024 / seconds:.0f} {size - len(got)} {changed}")


if __name__ == "__main__":
    main()
