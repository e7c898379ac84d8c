"""A firmware team's test: type a command, expect the answer, end the run
and check its exit status, the same through the pty and through TCP."""
import os
import socket

import pexpect.fdpexpect
import pytest


def connect(simulation, host_side):
    """A pexpect session on the simulation's UART."""
    address = simulation.address()
    if host_side == "pty":
        fd = os.open(address, os.O_RDWR | os.O_NOCTTY)
        return pexpect.fdpexpect.fdspawn(fd, timeout=10), None
    host, port = address.rsplit(":", 1)
    connection = socket.create_connection((host, int(port)))
    return pexpect.fdpexpect.fdspawn(connection.fileno(), timeout=10), connection


@pytest.mark.parametrize("host_side", ["pty", "tcp"])
def test_design_answers_upper_case(uart_example, host_side):
    simulation = uart_example(host_side)
    session, connection = connect(simulation, host_side)
    session.send(b"status?\r")
    session.expect(rb"STATUS\?\r")
    session.send(b"\x04")  # Ctrl-D: the design ends the run
    assert simulation.wait() == 0, simulation.console()
    assert "Ctrl-D received" in simulation.console()
    if connection:
        connection.close()
