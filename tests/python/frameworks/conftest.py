"""For the framework examples' tests: where the build is, and vpi_pty's
VHDL parts installed under a short prefix, as `make install` lays them
out, for GHDL's LLVM back end."""

import os
import secrets
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("VPI_PTY_BUILD", ROOT / "build")).resolve()


def short_private_folder():
    """A new folder /tmp/gXXXXXX, mode 0700: tempfile's names are two
    characters longer than GHDL's limit leaves room for."""
    while True:
        folder = Path("/tmp") / ("g" + secrets.token_hex(3))
        try:
            folder.mkdir(mode=0o700)
            return folder
        except FileExistsError:
            continue


@pytest.fixture(scope="session")
def installed_hdl():
    """<prefix>/share/vpi_pty, its pty_pkg.vhd naming <prefix>/lib/
    libpty_ghdl.so by its full path: GHDL takes 32 characters there, so
    the prefix is short (/tmp/gXXXXXX)."""
    prefix = short_private_folder()
    try:
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix), "--component",
                        "vhdl"], check=True, capture_output=True)
        hdl = prefix / "share" / "vpi_pty"
        assert f"VHPIDIRECT {prefix}/lib/libpty_ghdl.so " in (hdl / "pty_pkg.vhd").read_text()
        yield hdl
    finally:
        shutil.rmtree(prefix)
