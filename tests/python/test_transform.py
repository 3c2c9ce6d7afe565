"""qkworld.transform and Cloud.write against the command on the same scans."""

import json
import os
import signal
import shutil
import threading
import warnings

import numpy as np
import pytest

import qkworld
from conftest import cli_error, run_cli
from qkworld.batch import transform_scan


def bits(a):
    """The array's bytes: equal only when every value is equal bit for bit (NaN included)."""
    return np.ascontiguousarray(a).view(np.uint8)


@pytest.mark.parametrize("interpolate", [False, True], ids=["nearest", "interpolated"])
@pytest.mark.parametrize("name", ["a", "b", "c"])
def test_arrays_and_report_are_the_commands(scans, tmp_path, name, interpolate):
    scan = scans[name]
    csv, report = tmp_path / "c.csv", tmp_path / "r.json"
    run_cli("transform", scan, "-q", "--no-log", "-o", csv, "--report", report, "--attributes", "time,error",
            *(["--interpolate"] if interpolate else []))
    rows = np.loadtxt(csv, delimiter=",", skiprows=1, dtype=np.float64, ndmin=2)

    cloud = qkworld.transform(scan, interpolate=interpolate, attributes=("time", "error"), log=False)
    n = len(rows)
    assert len(cloud) == n
    assert cloud.xyz.shape == (n, 3) and cloud.xyz.dtype == np.float64
    assert cloud.rgb.shape == (n, 3) and cloud.rgb.dtype == np.uint8
    assert cloud.line.dtype == cloud.pixel.dtype == np.int32
    assert cloud.time.dtype == np.float64 and cloud.error.dtype == np.float32
    # The shortest decimal form reads back to the same double.
    assert np.array_equal(bits(cloud.xyz), bits(rows[:, 2:5]))
    assert np.array_equal(cloud.rgb, rows[:, 5:8].astype(np.uint8))
    assert np.array_equal(cloud.line, rows[:, 0]) and np.array_equal(cloud.pixel, rows[:, 1])
    assert np.array_equal(bits(cloud.time), bits(rows[:, 8]))
    # The float not below the double: as PLY and LAS hold it.
    near = rows[:, 9].astype(np.float32)
    up = np.where(near.astype(np.float64) < rows[:, 9], np.nextafter(near, np.float32(np.inf)), near)
    assert np.array_equal(bits(cloud.error), bits(up))
    # The report the command wrote, but for the record of its run (its output), which a cloud has not.
    assert cloud.report == {k: v for k, v in json.loads(report.read_text()).items() if k != "run"}
    assert cloud.report["interpolation"] is interpolate


# CSV holds the command's error as a double; the cloud holds it as float32, as PLY and LAS do.
@pytest.mark.parametrize("ext, attributes", [("ply", ()), ("csv", ()), ("las", ("time",)), ("ply", ("error", "time")),
                                             ("csv", ("time",)), ("las", ("time", "error"))])
def test_write_gives_the_commands_bytes(scans, tmp_path, ext, attributes):
    ours, theirs = tmp_path / f"ours.{ext}", tmp_path / f"theirs.{ext}"
    asked = ["--attributes", ",".join(attributes)] if attributes else []
    run_cli("transform", scans["b"], "-q", "--no-log", "--interpolate", "-o", theirs, *asked)
    qkworld.transform(scans["b"], interpolate=True, attributes=attributes, log=False).write(ours)
    assert ours.read_bytes() == theirs.read_bytes()


def test_write_keeps_what_exists_and_refuses_what_it_cannot_write(scans, tmp_path):
    cloud = qkworld.transform(scans["a"], log=False)
    target = tmp_path / "kept.ply"
    target.write_text("old")
    with pytest.raises(qkworld.Error, match=r"exists \(use force=True to overwrite it\)"):
        cloud.write(target)
    assert target.read_text() == "old"
    cloud.write(target, force=True)
    assert target.read_bytes().startswith(b"ply\n")
    with pytest.raises(qkworld.Error, match="LAS holds each point's time"):
        cloud.write(tmp_path / "no-time.las")
    with pytest.raises(qkworld.Error, match=r'unknown output extension "\.xyz"'):
        cloud.write(tmp_path / "x.xyz")
    assert not (tmp_path / "no-time.las").exists()


def test_log_is_written_only_when_asked(scan_copy):
    log = scan_copy.with_suffix(".log")
    qkworld.transform(scan_copy, log=False)
    assert not log.exists()
    qkworld.transform(scan_copy)
    assert log.stat().st_size > 0


def test_bad_attribute_is_refused(scans):
    with pytest.raises(qkworld.Error, match=r'^attributes: "colour" is not an attribute \(time, error, sigma_h, sigma_v, tpu\)'):
        qkworld.transform(scans["a"], attributes=("colour",), log=False)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda d: d / "missing.qks", id="missing file"),
        pytest.param(lambda d: d, id="a directory"),
        pytest.param(lambda d: (d / "text.qks").write_text("no scan here\n") and d / "text.qks", id="not a scan"),
        pytest.param(lambda d: (d / "empty.qks").write_bytes(b"") or d / "empty.qks", id="empty file"),
        pytest.param(lambda d: bytes(d) + b"/\xff.qks", id="a name that is not UTF-8"),
    ],
)
def test_bad_scan_raises_the_commands_error(tmp_path, make):
    scan = make(tmp_path)
    expected = cli_error("transform", scan, "-q", "--no-log", "-o", tmp_path / "out.ply")
    with pytest.raises(qkworld.Error) as e:
        qkworld.transform(scan, log=False)
    assert str(e.value) == expected


def test_configuration_that_is_not_xml(scan_copy):
    scan_copy.with_suffix(".user.qkpos").write_text("this is no XML\n")
    cloud = qkworld.transform(scan_copy, log=False)
    assert "xml-error" in [p["kind"] for p in cloud.report["problems"]]
    with pytest.raises(qkworld.Error, match="warnings with strict=True: the cloud is not to be used"):
        qkworld.transform(scan_copy, log=False, strict=True)


@pytest.fixture(scope="module")
def long_scan(tmp_path_factory):
    """A scan of 3 million points: 105 MB of PLY, far more than a FIFO holds, and
    several times what is read between two looks at the signals."""
    return qkworld.simulate(tmp_path_factory.mktemp("long") / "long", duration=6, points=5000)


# The ways Python writes a scan's points to a file: a cloud in memory, and the batch's
# transform straight into the file, on one thread and on the format's default.
WRITES = [
    pytest.param(lambda scan: qkworld.transform(scan, log=False).write, id="Cloud.write"),
    pytest.param(lambda scan: lambda out: transform_scan(scan, out, log=False, threads=1), id="transform_scan"),
    pytest.param(lambda scan: lambda out: transform_scan(scan, out, log=False), id="transform_scan threads"),
]


@pytest.mark.parametrize("writer", WRITES[:2])
def test_ctrl_c_stops_a_write_before_its_end(tmp_path, long_scan, writer):
    # Into a FIFO whose reader sends SIGINT once the first megabyte is through: the
    # write, well under way, looks at the signal further on and stops there.
    write = writer(long_scan)
    plain = tmp_path / "plain.ply"
    write(plain)
    fifo = tmp_path / "cloud.ply"
    os.mkfifo(fifo)
    received = []

    def read():
        with open(fifo, "rb") as f:
            first = f.read(1 << 20)
            os.kill(os.getpid(), signal.SIGINT)
            received.append(first + f.read())

    reader = threading.Thread(target=read)
    reader.start()
    with pytest.raises(KeyboardInterrupt):
        write(fifo)
    reader.join(timeout=60)
    # Well under the whole file went out: run to its end, the write would have let the
    # handler raise only afterwards, short of what it buffers at most.
    assert len(received[0]) < plain.stat().st_size // 2


@pytest.mark.parametrize("writer", WRITES)
def test_a_long_write_lets_other_threads_run(tmp_path, long_scan, writer):
    # Into a FIFO that a Python thread empties a chunk at a time: a FIFO holds 64 KiB and
    # the file some megabytes, so the write ends only if the reader, which needs the GIL
    # for each chunk, runs while it writes. Held throughout, the two wait on each other.
    write = writer(long_scan)
    plain = tmp_path / "plain.ply"
    write(plain)
    fifo = tmp_path / "cloud.ply"
    os.mkfifo(fifo)
    chunks = []

    def read():
        with open(fifo, "rb", buffering=0) as f:
            while chunk := f.read(1 << 16):
                chunks.append(chunk)

    reader = threading.Thread(target=read)
    reader.start()
    write(fifo)
    reader.join(timeout=60)
    assert len(chunks) > 16
    assert b"".join(chunks) == plain.read_bytes()


@pytest.mark.parametrize("scan_name, log_kept", [("run.log", False), ("scan.qks", True)])
def test_the_log_never_replaces_the_scan(scans, tmp_path, scan_name, log_kept):
    src = scans["a"].parent
    scan = tmp_path / scan_name
    shutil.copy(src / "scan.qks", scan)
    shutil.copy(src / "scan.user.qkpos", tmp_path / (scan_name.rsplit(".", 1)[0] + ".user.qkpos"))
    before = scan.read_bytes()
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        cloud = qkworld.transform(str(scan))
    assert scan.read_bytes() == before
    assert len(cloud.xyz) > 0
    refused = [str(w.message) for w in said if "processing log" in str(w.message)]
    assert (refused == []) == log_kept, refused
    if not log_kept:
        assert "it is the scan" in refused[0]


ACCURACY = {"position": (0.02, 0.03), "heading": 0.1, "latency": 0.002, "range": (0.005, 20), "lever": 0.01}


@pytest.mark.parametrize("interpolate", [False, True])
def test_uncertainty_arrays_are_the_commands(scans, tmp_path, interpolate):
    names = ("sigma_h", "sigma_v", "tpu")
    cloud = qkworld.transform(scans["a"], interpolate=interpolate, attributes=names, accuracy=ACCURACY, log=False)
    out = tmp_path / "a.csv"
    run_cli("transform", scans["a"], "-q", "--no-log", "-o", out, *(["--interpolate"] if interpolate else []),
            "--accuracy", "position=0.02/0.03,heading=0.1,latency=0.002,range=0.005+20,lever=0.01",
            "--attributes", ",".join(names))
    table = np.genfromtxt(out, delimiter=",", names=True)
    for name in names:
        got = getattr(cloud, name)
        assert got.dtype == np.float32
        assert np.all(got >= table[name].astype(np.float32))
        assert np.allclose(got, table[name], rtol=1e-6)
    written = tmp_path / "b.csv"
    cloud.write(written)
    assert open(written).readline().strip() == "line,pixel,x,y,z,red,green,blue,sigma_h,sigma_v,tpu"


@pytest.mark.parametrize("accuracy, error", [
    ({"heading": -0.1}, qkworld.Error),
    ({"heading": float("nan")}, qkworld.Error),
    ({"position": (0.01, -1)}, qkworld.Error),
    ({"range": (0.01, 2, 3)}, qkworld.Error),
    ({"speed": 1}, qkworld.Error),
    ({}, qkworld.Error),
    ({"heading": "0.1"}, TypeError),
    ({"heading": True}, TypeError),
    ("heading=0.1", TypeError),
])
def test_accuracy_that_does_not_read_is_refused(scans, accuracy, error):
    with pytest.raises(error):
        qkworld.transform(scans["a"], attributes=("tpu",), accuracy=accuracy, log=False)


def test_uncertainty_needs_a_statement(scans):
    with pytest.raises(qkworld.Error, match="accuracy"):
        qkworld.transform(scans["a"], attributes=("sigma_h",), log=False)
