"""transform_many on a LocalCluster of two worker processes and on a scheduler and two
workers started with Dask's own commands; every output is the command's, byte for byte."""

import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import qkworld
from conftest import cli_error, run_cli
from qkworld.batch import transform_many, transform_scan

HERE = Path(__file__).resolve().parent


def command_las(scan, out, interpolate):
    """The command's LAS and --report of scan."""
    report = out.with_suffix(".json")
    run_cli("transform", scan, "-q", "-o", out, "--report", report, *(["--interpolate"] if interpolate else []))
    return out.read_bytes(), json.loads(report.read_text())


def written_to(report, output):
    """The command's report of a cloud written to output instead."""
    return dict(report, run=dict(report["run"], output=str(output)))


@pytest.fixture
def batch(scans, tmp_path):
    """Copies of the two scans (with a bad one between them) in a directory of their own,
    and the command's LAS and report of each, nearest and interpolated."""
    d = tmp_path / "scans"
    listed = []
    for name in ("a", "b"):
        scan = scans[name]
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
        assert results[1] == {"scan": str(scans[1]), "output": str(outputs[1]), "status": "failed", "report": None,
                              "error": bad_error}
        assert not outputs[1].exists()
        for i in (0, 2):
            las, report = expected[scans[i], interpolate]
            assert results[i] == {"scan": str(scans[i]), "output": str(outputs[i]), "status": "written",
                                  "report": written_to(report, outputs[i]), "error": None}
            assert outputs[i].read_bytes() == las
    assert [o.name for o in outputs] == ["scan.world.las", "bad.world.las", "scan.world.las"]


def test_a_format_that_disagrees_with_an_output_is_refused_before_any_task(scans, tmp_path):
    for format, output in (("las", "cloud.ply"), ("ply", "cloud.LAS"), ("csv", "cloud.las")):
        with pytest.raises(qkworld.Error, match=f"format {format} disagrees with the extension of .*{output}"):
            transform_many([scans["a"]], [tmp_path / output], format=format)
        assert not (tmp_path / output).exists()


def test_a_task_refuses_an_existing_output_before_it_reads_the_scan(scans, tmp_path):
    # A batch run again for what is missing: a task whose output is there does not read
    # its scan (here one that cannot be read) and fails as writing over it would.
    existing = tmp_path / "done.las"
    existing.write_text("old")
    with pytest.raises(qkworld.Error) as written:
        qkworld.transform(scans["a"], attributes=("time",), log=False).write(existing)
    bad = tmp_path / "bad.qks"
    bad.write_text("not a scan\n")
    with pytest.raises(qkworld.Error) as unreadable:
        qkworld.transform(bad, log=False)
    for force, expected in ((False, written.value), (True, unreadable.value)):
        with pytest.raises(qkworld.Error) as e:
            transform_scan(bad, existing, force=force)
        assert str(e.value) == str(expected), force
    assert existing.read_text() == "old"


@contextlib.contextmanager
def dask_cluster(workers):
    """A scheduler and worker processes on localhost, started with Dask's own commands;
    yields a client and the worker processes by name, and stops them all."""
    from dask.distributed import Client

    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    dask = shutil.which("dask") or "/usr/bin/dask"
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = {}
    try:
        procs["scheduler"] = subprocess.Popen(
            [dask, "scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"], **quiet)
        for i in range(workers):
            procs[f"w{i}"] = subprocess.Popen([dask, "worker", address, "--nthreads", "1", "--no-nanny",
                                               "--no-dashboard", "--name", f"w{i}"], **quiet)
        deadline = time.monotonic() + 30
        while True:
            try:
                client = Client(address, timeout=2)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        with client:
            client.wait_for_workers(workers, timeout=30)
            yield client, procs
    finally:
        stop(procs.values())


def test_scheduler_and_two_workers_as_processes(batch, tmp_path):
    scans, expected = batch
    outputs = [tmp_path / f"cluster-{i}.las" for i in range(3)]
    with dask_cluster(2) as (client, procs):
        results = transform_many(scans, outputs, client=client)
        assert len(client.scheduler_info()["workers"]) == 2
    assert all(p.returncode is not None for p in procs.values())
    assert results[1].status == "failed" and "not a scan file" in results[1].error
    for i in (0, 2):
        las, report = expected[scans[i], False]
        assert results[i].report == written_to(report, outputs[i])
        assert outputs[i].read_bytes() == las


def test_a_worker_lost_mid_task_is_retried(tmp_path):
    scan = Path(qkworld.simulate(tmp_path / "long", duration=6, points=2000))
    las, report = command_las(scan, tmp_path / "alone.las", False)
    out = tmp_path / "retried.las"
    with dask_cluster(2) as (client, procs):
        done = []
        runner = threading.Thread(target=lambda: done.append(transform_many([scan], [out], client=client)))
        runner.start()
        # The worker that took the task is killed while it works on it.
        names = {}
        while not names and runner.is_alive():
            for address, keys in client.processing().items():
                if keys:
                    names = {address: client.scheduler_info()["workers"][address]["name"]}
        assert names, "the task ended before its worker could be killed"
        procs[next(iter(names.values()))].kill()
        runner.join(timeout=60)
        log = client.run_on_scheduler(lambda dask_scheduler: [t[:3] for t in dask_scheduler.transition_log])
    assert [t[2] for t in log if str(t[0]).startswith("_task-")].count("processing") == 2, log
    assert [[r.report for r in d] for d in done] == [[written_to(report, out)]]
    assert out.read_bytes() == las
    # Killed while it wrote, the worker left its temporary: the retry removed it.
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".retried.las.tmp-")] == []
