"""transform_many on a LocalCluster of two worker processes and on a scheduler and two
workers started with Dask's own commands; every output is the command's, byte for byte."""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

import qkworld
from conftest import cli_error, run_cli
from qkworld.batch import transform_many

HERE = Path(__file__).resolve().parent


def command_las(scan, out, interpolate):
    """The command's LAS and --report of scan."""
    report = out.with_suffix(".json")
    run_cli("transform", scan, "-q", "-o", out, "--report", report, *(["--interpolate"] if interpolate else []))
    return out.read_bytes(), json.loads(report.read_text())


@pytest.fixture
def batch(scans, tmp_path):
    """Copies of the two scans (with a bad one between them) in a directory of their own,
    and the command's LAS and report of each, nearest and interpolated."""
    d = tmp_path / "scans"
    listed = []
    for name, scan in scans.items():
        shutil.copytree(scan.parent, d / name)
        listed.append(d / name / "scan.qks")
    (d / "bad.qks").write_text("not a scan\n")
    listed.insert(1, d / "bad.qks")
    expected = {}
    for interpolate in (False, True):
        for s in (listed[0], listed[2]):
            expected[s, interpolate] = command_las(s, tmp_path / f"cmd-{s.parent.name}-{interpolate}.las", interpolate)
    return listed, expected


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(procs):
    for p in procs:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def test_local_cluster_of_two_worker_processes(batch, tmp_path):
    scans, expected = batch
    bad_error = cli_error("transform", scans[1], "-q", "-o", tmp_path / "bad.las")
    r = subprocess.run([sys.executable, str(HERE / "batch_local.py"), str(tmp_path), *map(str, scans)],
                       capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    explicit, default = (json.loads(line) for line in r.stdout.splitlines())
    for results, interpolate, outputs in (
        (explicit, True, [tmp_path / f"two-workers-{i}.las" for i in range(3)]),
        (default, False, [Path(qkworld._qkworld.default_output(str(s), "las")) for s in scans]),
    ):
        assert results[1] == {"error": bad_error, "type": "Error"}
        assert not outputs[1].exists()
        for i in (0, 2):
            las, report = expected[scans[i], interpolate]
            assert results[i] == report
            assert outputs[i].read_bytes() == las
    assert [o.name for o in outputs] == ["scan.world.las", "bad.world.las", "scan.world.las"]


def test_scheduler_and_two_workers_as_processes(batch, tmp_path):
    from dask.distributed import Client

    scans, expected = batch
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    dask = shutil.which("dask") or "/usr/bin/dask"
    procs = []
    try:
        procs.append(subprocess.Popen([dask, "scheduler", "--host", "127.0.0.1", "--port", str(port),
                                       "--no-dashboard"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for i in range(2):
            procs.append(subprocess.Popen([dask, "worker", address, "--nthreads", "1", "--no-nanny",
                                           "--no-dashboard", "--name", f"w{i}"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 30
        client = None
        while client is None:
            try:
                client = Client(address, timeout=2)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        with client:
            client.wait_for_workers(2, timeout=30)
            outputs = [tmp_path / f"cluster-{i}.las" for i in range(3)]
            results = transform_many(scans, outputs, client=client)
            assert len(client.scheduler_info()["workers"]) == 2
    finally:
        stop(procs)
    assert isinstance(results[1], qkworld.Error) and "not a scan file" in str(results[1])
    for i in (0, 2):
        las, report = expected[scans[i], False]
        assert results[i] == report
        assert outputs[i].read_bytes() == las
    assert all(p.returncode is not None for p in procs)
