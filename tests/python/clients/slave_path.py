"""The slave's path from a slave-path file, as a user's script reads it."""
import os
import time


def wait_for_slave(path_file, seconds=20):
    """Waits until path_file holds a whole line; returns the path, or None."""
    deadline = time.monotonic() + seconds
    while not (os.path.exists(path_file) and open(path_file).read().endswith("\n")):
        if time.monotonic() > deadline:
            return None
        time.sleep(0.02)
    return open(path_file).read().strip()
