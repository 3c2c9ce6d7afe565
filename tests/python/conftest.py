"""Fixtures of the Python tests: the qkworld command of the build, and small simulated scans."""

import faulthandler
import os
import shutil
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("QKWORLD_BUILD", Path(__file__).resolve().parents[2] / "build"))
CLI = BUILD / "bin" / "qkworld"


def run_cli(*args, check=True):
    """The command's result; with check, a failure fails the test with its message."""
    args = [a if isinstance(a, bytes) else str(a) for a in args]
    r = subprocess.run([str(CLI), *args], capture_output=True, text=True, errors="replace", timeout=120)
    if check and r.returncode != 0:
        raise AssertionError(f"qkworld {args}: {r.stderr}")
    return r


def cli_error(*args):
    """The message of the command's "qkworld: error:" line."""
    r = run_cli(*args, check=False)
    assert r.returncode in (1, 2), r.stderr  # 2: wrong usage, such as a name that is not UTF-8
    line = [l for l in r.stderr.splitlines() if l.startswith("qkworld: error: ")][-1]
    return line[len("qkworld: error: "):]


@pytest.fixture(scope="session")
def scans(tmp_path_factory):
    """Small scans made by the command: "a" (an S, 40 points a line), "b" (an arc) and "c"
    (its configuration cut short, so that most points lie past the samples)."""
    root = tmp_path_factory.mktemp("scans")
    made = {}
    for name, extra in (("a", ["--points", "40"]), ("b", ["--points", "30", "--path", "arc"]),
                        ("c", ["--points", "30", "--fault", "cut"])):
        run_cli("simulate", root / name, "-q", "--duration", "1.5", "--sensor-rate", "7", *extra)
        made[name] = root / name / "scan.qks"
    return made


@pytest.fixture
def scan_copy(scans, tmp_path):
    """A fresh copy of scan "a" with its sensor configuration, for tests that write beside it."""
    src = scans["a"].parent
    for f in ("scan.qks", "scan.user.qkpos"):
        shutil.copy(src / f, tmp_path / f)
    return tmp_path / "scan.qks"



# A test still running after this many seconds (240 unless QKWORLD_TEST_HANG_SECONDS says)
# ends the run with every thread's traceback. pytest-timeout's limit (pytest.ini) fails a
# test that hangs in Python code; this one, armed in C, also ends a test that waits while
# holding the GIL, which no Python-level timer can interrupt.
HANG_SECONDS = float(os.environ.get("QKWORLD_TEST_HANG_SECONDS", "240"))
_hang_report = None  # the terminal's standard error, not the test's captured one


def pytest_configure(config):
    global _hang_report
    _hang_report = open(os.dup(2), "w")


@pytest.fixture(autouse=True)
def _no_hang():
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True, file=_hang_report)
    yield
    faulthandler.cancel_dump_traceback_later()


def pytest_unconfigure(config):
    if _hang_report is not None:
        _hang_report.close()
