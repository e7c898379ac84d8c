"""A channel read with the byte poll ($pty_poll_read, the echo example)
and an RFC 2217 client that moves DTR and RTS: the poll passes the
changes over, and the summary at exit counts none of them as having
reached the design."""
import serial

from conftest import BUILD, TIMEOUT


def test_changes_a_byte_poll_passes_over_are_not_counted(on_tcp):
    sim, address = on_tcp(BUILD / "echo_tb.vvp", "+path=echo.addr", address_file="echo.addr",
                          env={"VPI_PTY_TCP": "rfc2217:0"})
    # The open asserts DTR and RTS; two changes more, between bytes.
    port = serial.serial_for_url(f"rfc2217://{address}", baudrate=115200, timeout=TIMEOUT)
    port.write(b"a")
    assert port.read(1) == b"a"
    port.dtr = False
    port.rts = False
    port.write(b"b")
    assert port.read(1) == b"b"
    port.write(b"\x04")
    output = sim.communicate(timeout=TIMEOUT)[0].decode()
    port.close()
    assert sim.returncode == 0, output
    assert "echo_tb: finished after echoing 2 bytes" in output, output
    assert "DTR/RTS changes from the client reached" not in output, output
