"""Points that are not finite, through every entry point that transforms a scan: the
command and Python warn of them, and --strict or strict=True refuse the cloud."""

import math
import re
import shutil
import struct
import warnings

import numpy as np
import pytest

import qkworld
from conftest import run_cli
from qkworld.batch import transform_many

# The warning's words for the one point spoilt below, whatever its line.
WORDS = re.compile(r"1 point on 1 line \(\d+\) is not finite \(x, y or z NaN or infinite\)")


@pytest.fixture(scope="module")
def spoilt(scans, tmp_path_factory):
    """Scan "a" as it is, and a copy whose last point has x NaN (a point is three
    doubles and a byte, and the last line's last point ends the file)."""
    made = {}
    for name, nan in (("clean", False), ("nan", True)):
        d = tmp_path_factory.mktemp(name)
        for f in ("scan.qks", "scan.user.qkpos"):
            shutil.copy(scans["a"].parent / f, d / f)
        if nan:
            data = bytearray((d / "scan.qks").read_bytes())
            data[-25:-17] = struct.pack("<d", math.nan)
            (d / "scan.qks").write_bytes(bytes(data))
        made[name] = d / "scan.qks"
    return made


@pytest.fixture(scope="module")
def client():
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None) as cluster, \
            Client(cluster) as c:
        yield c


def command(strict):
    def run(scan, out, client):
        r = run_cli("transform", scan, "--no-log", "-o", out, *(["--strict"] if strict else []), check=False)
        warned = [l for l in r.stderr.splitlines() if l.startswith("qkworld: warning: ") and "not finite" in l]
        errors = [l for l in r.stderr.splitlines() if l.startswith("qkworld: error: ")]
        assert (r.returncode == 0) == (not errors), r.stderr
        # A refusal is the error line with the warnings printed before it, as Python's
        # Error holds them.
        if errors:
            return [], "\n".join([errors[-1], *warned])
        return warned, None
    return run


def python(body):
    """warnings of qkworld.NotFiniteWarning and the qkworld.Error that body raised."""
    def run(scan, out, client):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                body(scan, out, client)
                error = None
            except qkworld.Error as e:
                error = str(e)
        return [str(w.message) for w in caught if issubclass(w.category, qkworld.NotFiniteWarning)], error
    return run


def python_transform(strict):
    def body(scan, out, client):
        cloud = qkworld.transform(scan, log=False, strict=strict)
        # The cloud holds the points as the library delivered them.
        assert np.isfinite(cloud.xyz).all() == ("clean" in str(scan))
        cloud.write(out)
    return python(body)


def batch(strict):
    def body(scan, out, client):
        (result,) = transform_many([scan], [out], client=client, format=out.suffix[1:], strict=strict)
        if result.status == "failed":
            raise qkworld.Error(result.error)
    return python(body)


# entry point, output, whether it refuses the cloud, whether its warning is seen here
# (a batch's is in its worker's log).
CASES = [
    ("command", "ply", command(False), False, True),
    ("command", "csv", command(False), False, True),
    ("command --strict", "ply", command(True), True, True),
    ("command --strict", "csv", command(True), True, True),
    ("transform", "ply", python_transform(False), False, True),
    ("transform strict", "ply", python_transform(True), True, True),
    ("transform_many", "ply", batch(False), False, False),
    ("transform_many strict", "ply", batch(True), True, False),
]


@pytest.mark.parametrize("name, ext, run, refuses, seen", CASES, ids=[f"{c[0]} {c[1]}" for c in CASES])
@pytest.mark.parametrize("which", ["nan", "clean"])
def test_points_that_are_not_finite_warn_and_strict_refuses_them(spoilt, client, tmp_path, which, name, ext, run,
                                                                 refuses, seen):
    out = tmp_path / f"cloud.{ext}"
    warned, error = run(spoilt[which], out, client)
    if which == "clean":
        assert (warned, error) == ([], None)
        assert out.exists()
        return
    if refuses:
        assert error is not None and WORDS.search(error), error
        # Each entry point in its own words: the command's option, Python's keyword.
        words = "--strict" if name.startswith("command") else "strict=True"
        assert re.search(f"1 warning with {words}: .*(not written|not to be used)", error), error
        assert warned == []
        assert not out.exists()
    else:
        assert error is None, error
        if seen:
            assert len(warned) == 1 and WORDS.search(warned[0]), warned
        assert out.exists()


def test_las_refuses_them_through_every_entry_point(spoilt, client, tmp_path):
    refusal = re.compile(r"the point at line \d+, pixel \d+ is not finite; LAS cannot hold it")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qkworld.NotFiniteWarning)
        cloud = qkworld.transform(spoilt["nan"], attributes=("time",), log=False)
        (batched,) = transform_many([spoilt["nan"]], [tmp_path / "b.las"], client=client)
    with pytest.raises(qkworld.Error, match=refusal):
        cloud.write(tmp_path / "c.las")
    assert batched.status == "failed" and refusal.search(batched.error), batched
    r = run_cli("transform", spoilt["nan"], "--no-log", "-o", tmp_path / "a.las", check=False)
    assert r.returncode == 1 and refusal.search(r.stderr), r.stderr
    for f in ("a.las", "b.las", "c.las"):
        assert not (tmp_path / f).exists(), f
