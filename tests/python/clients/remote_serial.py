"""Talks to a simulated UART over its telnet port as the tools of a board
farm do (RFC 2217), or as a person at telnet does.

usage: rfc2217_client.py CASE ADDRESS
  pyserial-loop    against a design that answers every byte unchanged and a
                   BREAK with "!": opens rfc2217://ADDRESS at 9600 baud, moves
                   to 115200, sends every byte value and reads it back, then
                   send_break(0.01) and break_condition between bytes
  pyserial-banner  against the banner design: the banner arrives whole, a
                   line is answered, then "all tests passed" ends the run
  pyserial-late-banner
                   the same from a pyserial whose first bytes (its telnet
                   negotiation) leave 300 ms after it connected, as on a
                   busy machine
  labgrid-banner   the same through labgrid's SerialDriver on a
                   NetworkSerialPort with its default protocol (rfc2217)
  pyserial-modem   against the same design, which answers a change of DTR
                   with "D" (asserted) or "d" and of RTS with "R" or "r": the
                   open asserts both ("DR", or nothing with
                   VPI_PTY_DTR=1 VPI_PTY_RTS=1, as the argument "held"
                   says), then changes between bytes keep their place
  pyserial-modem-held-dtr, pyserial-modem-held-rts   the same with DTR
                   (VPI_PTY_DTR=1) or RTS (VPI_PTY_RTS=1) alone held: the open
                   asserts the other ("R" or "D")
  pyserial-modem-leaves-held   opens ("DR") and closes holding both
  pyserial-modem-opens         opens after another client left: "DR"
  telnet-break     telnet types "a", then "send brk" at its prompt, then "b":
                   the loop design answers "a!b"
Prints "ok" and exits 0, or says what went wrong and exits 1.
"""
import sys
import time

import serial

BANNER = b"Hello from the design\r\n"


def expect(what, got, wanted):
    if got != wanted:
        print(f"{what}: expected {wanted!r}, got {got!r}")
        sys.exit(1)


def pyserial_loop(address):
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=9600, timeout=20)
    port.baudrate = 115200
    values = bytes(range(256))
    port.write(values)
    expect("every byte value", port.read(len(values)), values)
    port.write(b"ab")
    port.send_break(0.01)
    port.write(b"cd")
    port.break_condition = True
    time.sleep(0.05)
    port.break_condition = False
    port.write(b"ef")
    expect("bytes and BREAKs", port.read(8), b"ab!cd!ef")
    port.close()


def pyserial_modem(address, held=""):
    """`held`: the lines asserted from the start ("DR" both, "D" DTR, "R"
    RTS): the open changes only the others."""
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=20)
    port.write(b"a")
    opened = "".join(line for line in "DR" if line not in held).encode() + b"a"
    expect("the open's DTR and RTS", port.read(len(opened)), opened)
    port.dtr = False
    port.write(b"b")
    port.rts = False
    port.dtr = True
    port.write(b"c")
    port.rts = True
    port.rts = False
    expect("changes among the bytes", port.read(7), b"dbrDcRr")
    port.close()


def pyserial_modem_leaves_held(address):
    """Opens (DTR and RTS asserted), and closes holding both: the server
    releases them."""
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=20)
    port.write(b"a")
    expect("the open's DTR and RTS", port.read(3), b"DRa")
    port.close()


def pyserial_modem_opens(address):
    """Opens after a client that left: its own assertion reaches the
    design, which was told of the release."""
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=20)
    expect("the open's DTR and RTS", port.read(2), b"DR")
    port.close()


def pyserial_banner(address):
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=20)
    expect("banner", port.readline(), BANNER)
    port.write(b"hello\n")
    expect("answer", port.readline(), b"HELLO\n")
    # Its answer ends the run, and the connection with it.
    port.write(b"all tests passed\n")
    port.close()


class LateSocket:
    """A connected socket whose first send waits until 300 ms after the
    connect; everything else goes to the socket as it is."""

    def __init__(self, sock):
        self._sock = sock
        self._first_send_at = time.monotonic() + 0.3

    def sendall(self, data, *args):
        pause = self._first_send_at - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        return self._sock.sendall(data, *args)

    def __getattr__(self, name):
        return getattr(self._sock, name)


def pyserial_late_banner(address):
    import socket
    import serial.rfc2217

    connect = socket.create_connection

    class LateConnections:
        def __getattr__(self, name):
            return getattr(socket, name)

        @staticmethod
        def create_connection(*args, **kwargs):
            return LateSocket(connect(*args, **kwargs))

    serial.rfc2217.socket = LateConnections()
    pyserial_banner(address)


def labgrid_banner(address):
    from labgrid import Target
    from labgrid.driver import SerialDriver
    from labgrid.resource import NetworkSerialPort

    host, port = address.rsplit(":", 1)
    target = Target("simulation")
    NetworkSerialPort(target, name=None, host=host, port=int(port), speed=115200)
    console = SerialDriver(target, name=None)
    target.activate(console)
    console.expect("Hello from the design", timeout=20)
    console.sendline("hello")
    console.expect("HELLO", timeout=20)
    # Its answer ends the run, and the connection with it.
    console.sendline("all tests passed")
    target.deactivate(console)


def telnet_break(address):
    import pexpect

    host, port = address.rsplit(":", 1)
    telnet = pexpect.spawn("telnet", [host, port], timeout=20)
    telnet.expect("Escape character is")
    telnet.send("a")
    telnet.expect("a")
    telnet.sendcontrol("]")
    telnet.expect("telnet> ")
    telnet.sendline("send brk")
    telnet.send("b")
    telnet.expect("!b")
    telnet.sendcontrol("]")
    telnet.expect("telnet> ")
    telnet.sendline("quit")
    telnet.expect(pexpect.EOF)


def main():
    case, address = sys.argv[1], sys.argv[2]
    {"pyserial-loop": pyserial_loop, "pyserial-modem": pyserial_modem,
     "pyserial-modem-held": lambda a: pyserial_modem(a, held="DR"),
     "pyserial-modem-held-dtr": lambda a: pyserial_modem(a, held="D"),
     "pyserial-modem-held-rts": lambda a: pyserial_modem(a, held="R"),
     "pyserial-modem-leaves-held": pyserial_modem_leaves_held,
     "pyserial-modem-opens": pyserial_modem_opens,
     "pyserial-banner": pyserial_banner,
     "pyserial-late-banner": pyserial_late_banner, "labgrid-banner": labgrid_banner,
     "telnet-break": telnet_break}[case](address)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
