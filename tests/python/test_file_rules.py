"""No file of the user's lost through the Python entry points: hostile setups (another
spelling, links, FIFOs, directories, NUL bytes, a string for a list, shared outputs,
flags that are not booleans, signals) against Cloud.write, transform, simulate and
transform_many. Whatever could hang runs in a subprocess with a timeout."""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import qkworld
from conftest import BUILD
from qkworld.batch import transform_many


class NoTasks:
    """A client that fails the test if a task is submitted: the refusals come first."""

    def submit(self, *args, **kwargs):
        raise AssertionError("a task was submitted before the batch was refused")


class Place:
    """Two scans a/scan.qks and b/scan.qks with their configurations, a scan named in.csv,
    a hard link and a symbolic link to a's scan, a directory, an existing cloud, and a
    cloud of a without and with its processing log."""

    def __init__(self, root, scans):
        self.root = root
        for name in ("a", "b"):
            shutil.copytree(scans["a"].parent, root / name)
        self.a, self.b = root / "a" / "scan.qks", root / "b" / "scan.qks"
        shutil.copy(self.a, root / "in.csv")
        shutil.copy(self.a.with_suffix(".user.qkpos"), root / "in.user.qkpos")
        os.link(self.a, root / "hard.qks")
        os.symlink(self.a, root / "link.qks")
        (root / "dir.ply").mkdir()
        (root / "old.ply").write_text("old\n")
        self.cloud = qkworld.transform(self.a, log=False)
        self.logged = qkworld.transform(self.b)

    def contents(self):
        found = {}
        for top, dirs, files in os.walk(self.root):
            for name in dirs + files:
                p = Path(top) / name
                rel = str(p.relative_to(self.root))
                if p.is_symlink():
                    found[rel] = "-> " + os.readlink(p)
                elif p.is_dir():
                    found[rel] = "dir"
                else:
                    found[rel] = p.read_bytes()
        return found


@pytest.fixture
def place(scans, tmp_path):
    return Place(tmp_path, scans)


def nul(path, rest=b".las"):
    return bytes(path) + b"\0" + rest


def write_after_chdir(p, scan, output):
    """The cloud of scan, named from p.root, written to output, named from a/ after a
    change of working directory between the two."""
    here = os.getcwd()
    try:
        os.chdir(p.root)
        cloud = qkworld.transform(scan, log=False)
        os.chdir(p.root / "a")
        cloud.write(output, force=True)
    finally:
        os.chdir(here)


ROWS = [
    # Cloud.write
    ("write: own scan by another spelling", lambda p: p.cloud.write(p.root / "a" / ".." / "a" / "scan.qks", force=True),
     qkworld.Error, r"a/\.\./a/scan\.qks is both the scan and the output: one file is never both"),
    ("write: symlink to own scan", lambda p: p.cloud.write(p.root / "link.qks", force=True),
     qkworld.Error, "link.qks is both the scan and the output"),
    ("write: hard link to own scan", lambda p: p.cloud.write(p.root / "hard.qks", force=True),
     qkworld.Error, "hard.qks is both the scan and the output"),
    ("write: own configuration", lambda p: p.cloud.write(p.root / "a" / "scan.user.qkpos", force=True),
     qkworld.Error, "is both the sensor configuration and the output"),
    ("write: own processing log", lambda p: p.logged.write(p.root / "b" / "scan.log", force=True),
     qkworld.Error, "is both the processing log and the output"),
    ("write: own scan named again after os.chdir", lambda p: write_after_chdir(p, "in.csv", "../in.csv"),
     qkworld.Error, r"\.\./in\.csv is both the scan and the output"),
    ("write: directory", lambda p: p.cloud.write(p.root / "dir.ply", force=True),
     qkworld.Error, "dir.ply: Is a directory"),
    ("write: NUL byte", lambda p: p.cloud.write(nul(p.root / "out.ply")),
     qkworld.Error, r"out\.ply\\x00\.las' holds a NUL byte"),
    ("write: force not a boolean", lambda p: p.cloud.write(p.root / "old.ply", force="false"),
     TypeError, "force must be True or False, not 'false'"),
    # transform
    ("transform: NUL byte", lambda p: qkworld.transform(nul(p.a, b"x"), log=False),
     qkworld.Error, r"scan\.qks\\x00x' holds a NUL byte"),
    ("transform: log not a boolean", lambda p: qkworld.transform(p.a, log="false"),
     TypeError, "log must be True or False, not 'false'"),
    ("transform: strict not a boolean", lambda p: qkworld.transform(p.a, log=False, strict="no"),
     TypeError, "strict must be True or False, not 'no'"),
    ("transform: interpolate not a boolean", lambda p: qkworld.transform(p.a, log=False, interpolate=1),
     TypeError, "interpolate must be True or False, not 1"),
    # simulate
    ("simulate: NUL byte", lambda p: qkworld.simulate(nul(p.root / "new", b"x"), duration=0.2, points=5),
     qkworld.Error, r"new\\x00x' holds a NUL byte"),
    ("simulate: force not a boolean", lambda p: qkworld.simulate(p.root / "a", force="yes", duration=0.2, points=5),
     TypeError, "force must be True or False, not 'yes'"),
    ("simulate: a file for the directory", lambda p: qkworld.simulate(p.root / "hard.qks", duration=0.2, points=5),
     qkworld.Error, "hard.qks"),
    # transform_many
    ("batch: own scan", lambda p: transform_many([p.root / "in.csv"], [p.root / "in.csv"], format="csv", force=True,
                                                 client=NoTasks()),
     qkworld.Error, r"in\.csv is both the scan and the output of .*in\.csv: one file is never both"),
    ("batch: own scan by another spelling",
     lambda p: transform_many([p.a], [p.root / "b" / ".." / "a" / "scan.qks"], force=True, client=NoTasks()),
     qkworld.Error, "is both the scan and the output of"),
    ("batch: hard link to own scan", lambda p: transform_many([p.a], [p.root / "hard.qks"], force=True, client=NoTasks()),
     qkworld.Error, "hard.qks is both the scan and the output of"),
    ("batch: symlink to own scan", lambda p: transform_many([p.a], [p.root / "link.qks"], force=True, client=NoTasks()),
     qkworld.Error, "link.qks is both the scan and the output of"),
    ("batch: another task's scan",
     lambda p: transform_many([p.a, p.b], [p.root / "a.las", p.b], force=True, client=NoTasks()),
     qkworld.Error, r"b/scan\.qks is both the scan and the output of .*b/scan\.qks"),
    ("batch: another task's configuration",
     lambda p: transform_many([p.a, p.b], [p.root / "b" / "scan.user.qkpos", p.root / "b.las"], force=True,
                              client=NoTasks()),
     qkworld.Error, r"is both the sensor configuration and the output of .*a/scan\.qks"),
    ("batch: another task's processing log",
     lambda p: transform_many([p.a, p.b], [p.root / "a.las", p.root / "a" / "scan.log"], force=True, client=NoTasks()),
     qkworld.Error, r"is both the processing log and the output of .*b/scan\.qks"),
    ("batch: two tasks one output",
     lambda p: transform_many([p.a, p.b], [p.root / "o.las", p.root / "o.las"], force=True, client=NoTasks()),
     qkworld.Error, r"o\.las is both the output of .*a/scan\.qks and the output of .*b/scan\.qks"),
    ("batch: two tasks one output by another spelling",
     lambda p: transform_many([p.a, p.b], [p.root / "o.las", p.root / "a" / ".." / "o.las"], client=NoTasks()),
     qkworld.Error, r"o\.las is both the output of .*a/scan\.qks and the output of .*b/scan\.qks"),
    ("batch: one scan twice to its default output",
     lambda p: transform_many([p.a, p.root / "a" / "." / "scan.qks"], client=NoTasks()),
     qkworld.Error, r"scan\.world\.las is both the output of"),
    ("batch: a stream for a scan has no default output", lambda p: transform_many(["/dev/stdin"], client=NoTasks()),
     qkworld.Error, "/dev/stdin is a stream, with no folder for a default output: name one with outputs"),
    ("batch: a string for the scans", lambda p: transform_many(str(p.a), client=NoTasks()),
     TypeError, "scans must be a list of paths, not one path"),
    ("batch: a path for the scans", lambda p: transform_many(p.a, client=NoTasks()),
     TypeError, "scans must be a list of paths, not one path"),
    ("batch: a string for the outputs", lambda p: transform_many([p.a], str(p.root / "o.las"), client=NoTasks()),
     TypeError, "outputs must be a list of paths, not one path"),
    ("batch: NUL byte in an output", lambda p: transform_many([p.a], [nul(p.root / "o")], client=NoTasks()),
     qkworld.Error, r"o\\x00\.las' holds a NUL byte"),
    ("batch: NUL byte in a scan", lambda p: transform_many([nul(p.a, b"")], client=NoTasks()),
     qkworld.Error, "holds a NUL byte"),
    ("batch: force not a boolean", lambda p: transform_many([p.a], force="false", client=NoTasks()),
     TypeError, "force must be True or False, not 'false'"),
    ("batch: strict not a boolean", lambda p: transform_many([p.a], strict="false", client=NoTasks()),
     TypeError, "strict must be True or False, not 'false'"),
    ("batch: interpolate not a boolean", lambda p: transform_many([p.a], interpolate=0, client=NoTasks()),
     TypeError, "interpolate must be True or False, not 0"),
]


@pytest.mark.parametrize("call, error, said", [pytest.param(*r[1:], id=r[0]) for r in ROWS])
def test_refused_and_nothing_changed(place, call, error, said):
    before = place.contents()
    with pytest.raises(error, match=said):
        call(place)
    assert place.contents() == before


@pytest.mark.parametrize("call, made", [
    pytest.param(lambda p: p.cloud.write(p.root / "a" / "scan.world.ply"), "a/scan.world.ply", id="write: beside its scan"),
    pytest.param(lambda p: p.cloud.write(p.root / "old.ply", force=True), "old.ply", id="write: over a cloud with force"),
])
def test_what_is_no_input_is_written(place, call, made):
    call(place)
    assert (place.root / made).read_bytes().startswith(b"ply\n")


# In a subprocess: the child sends itself sig once a name matching made appears, or the
# parent sends sig once the child said said on standard error.
CHILD = """
import glob, os, signal, sys, threading
import qkworld
root, scan = sys.argv[1], sys.argv[2]

def when_made(pattern, sig):
    def watch():
        while not glob.glob(os.path.join(root, pattern)):
            pass
        os.kill(os.getpid(), sig)
    threading.Thread(target=watch, daemon=True).start()
"""

SIGNALLED = [
    pytest.param("""
cloud = qkworld.transform(scan, log=False)
try:
    cloud.write(os.path.join(root, "cloud.ply"))
except KeyboardInterrupt:
    print("interrupted")
""", "waiting for a process to read", signal.SIGINT, 0, {"cloud.ply"}, id="write: Ctrl-C while a FIFO has no reader"),
    pytest.param("""
cloud = qkworld.transform(scan, log=False)
when_made(".cloud.ply.tmp-*", signal.SIGTERM)
cloud.write(os.path.join(root, "cloud.ply"))
print("finished before the signal")
""", None, signal.SIGTERM, -signal.SIGTERM, set(), id="write: SIGTERM meanwhile"),
    pytest.param("""
cloud = qkworld.transform(scan, log=False)
def watch():
    # Several writes under way at once; waiting for all eight lets the first finish.
    while len(glob.glob(os.path.join(root, ".cloud-*.ply.tmp-*"))) < 2:
        pass
    os.kill(os.getpid(), signal.SIGTERM)
threading.Thread(target=watch, daemon=True).start()
writers = [threading.Thread(target=cloud.write, args=(os.path.join(root, f"cloud-{i}.ply"),)) for i in range(8)]
for w in writers:
    w.start()
for w in writers:
    w.join()
print("finished before the signal")
""", None, signal.SIGTERM, -signal.SIGTERM, None, id="write: SIGTERM while eight threads write at once"),
    pytest.param("""
from qkworld.batch import transform_scan
when_made(".cloud.ply.tmp-*", signal.SIGTERM)
transform_scan(scan, os.path.join(root, "cloud.ply"), log=False)
print("finished before the signal")
""", None, signal.SIGTERM, -signal.SIGTERM, set(), id="transform_scan: SIGTERM meanwhile"),
    pytest.param("""
from qkworld.batch import transform_scan
try:
    transform_scan(scan, os.path.join(root, "cloud.ply"), log=False)
except KeyboardInterrupt:
    print("interrupted")
""", "waiting for a process to read", signal.SIGINT, 0, {"cloud.ply"},
                 id="transform_scan: Ctrl-C while a FIFO has no reader"),
    pytest.param("""
when_made(".sim.tmp-*", signal.SIGTERM)
qkworld.simulate(os.path.join(root, "sim"), duration=6, points=2000)
print("finished before the signal")
""", None, signal.SIGTERM, -signal.SIGTERM, set(), id="simulate: SIGTERM meanwhile"),
]


@pytest.fixture(scope="module")
def long_scan(tmp_path_factory):
    """A scan of 1.5 million points, long enough to write for a signal to come meanwhile."""
    return qkworld.simulate(tmp_path_factory.mktemp("long") / "long", duration=3, points=5000)


@pytest.mark.parametrize("code, said, sig, status, left", SIGNALLED)
def test_a_signal_leaves_nothing_half_made(tmp_path, long_scan, code, said, sig, status, left):
    if said is not None:
        os.mkfifo(tmp_path / "cloud.ply")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD / "python"), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.Popen([sys.executable, "-c", CHILD + code, str(tmp_path), long_scan], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if said is not None:
            line = ""
            while said not in line:
                ready, _, _ = select.select([child.stderr], [], [], 120)
                assert ready, "the child said nothing"
                line = child.stderr.readline()
                assert line, "the child ended before it waited"
            child.send_signal(sig)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == status, err
    assert "finished" not in out
    if left is None:
        # No temporary is left; a cloud some thread put in place before the signal is whole.
        names = os.listdir(tmp_path)
        assert not [n for n in names if ".tmp-" in n], names
        for name in names:
            assert whole_ply(tmp_path / name), name
    else:
        assert set(os.listdir(tmp_path)) == left


def whole_ply(path):
    """Whether the PLY at path holds as many vertices as its header says (35 bytes each:
    x y z double, red green blue uchar, line pixel int)."""
    data = path.read_bytes()
    end = data.find(b"end_header\n")
    if end < 0:
        return False
    header = data[:end].decode("ascii", "replace")
    count = int(header.split("element vertex ")[1].split()[0])
    return len(data) == end + len(b"end_header\n") + 35 * count


@pytest.fixture(scope="module")
def client():
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None) as cluster, \
            Client(cluster) as c:
        yield c


class FifoReader:
    """A reader held open on a FIFO, taking whatever arrives until closed."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.received = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        while not self.stop.is_set():
            select.select([self.fd], [], [], 0.02)
            try:
                self.received += len(os.read(self.fd, 1 << 16))
            except BlockingIOError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join()
        os.close(self.fd)


# Tasks of a batch on a cluster against what stands at their output: the outcome of each
# scan, and what a reader on a FIFO there received.
BATCH_ROWS = [
    pytest.param(lambda p: transform_many([p.a], force=True, client=p.client), "a/scan.world.las",
                 r"a/scan\.world\.las is a FIFO: an output of a default name is written only as a regular file",
                 id="a FIFO at the default name, with a reader"),
    pytest.param(lambda p: transform_many([p.a], client=p.client), "a/scan.world.las",
                 r"a/scan\.world\.las is a FIFO: an output of a default name", id="the same without force"),
]


@pytest.mark.parametrize("call, fifo, said", BATCH_ROWS)
def test_a_batch_writes_a_default_name_only_as_a_regular_file(place, client, call, fifo, said):
    os.mkfifo(place.root / fifo)
    reader = FifoReader(place.root / fifo)
    try:
        place.client = client
        [outcome] = call(place)
        assert outcome.status == "failed", outcome
        assert re.search(said, outcome.error), outcome
        assert reader.received == 0
    finally:
        reader.close()


def test_a_batch_with_skip_existing_keeps_an_output_that_appears_while_its_scan_is_read(place, client):
    # The scan comes through a FIFO, so that the task has passed its look for an existing
    # output once the test can write to it; the output appears before the scan's bytes.
    pipe, out = place.root / "pipe.qks", place.root / "o.las"
    os.mkfifo(pipe)
    done = []
    runner = threading.Thread(target=lambda: done.extend(transform_many([pipe], [out], skip_existing=True,
                                                                        client=client)))
    runner.start()
    try:
        with open(pipe, "wb") as feed:  # opens once the task reads
            out.write_bytes(b"theirs\n")
            feed.write(place.a.read_bytes())
    finally:
        runner.join(timeout=120)
    [result] = done
    assert (result.status, result.error) == ("kept", None)
    assert out.read_bytes() == b"theirs\n"
    assert not [n for n in os.listdir(place.root) if ".tmp-" in n]


FULL_DISK = """
import resource, signal, sys, warnings
import qkworld
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
warnings.simplefilter("always")
print(len(qkworld.transform(sys.argv[1])))
"""


# The processing log Python's transform has the library write: never a file the run reads,
# and a log refused or cut short is a RuntimeWarning with the cloud whole.
@pytest.mark.parametrize("name, full_disk, said", [
    pytest.param("run.log", False, r"run\.log is not written: it is the scan", id="a scan named as its own log"),
    pytest.param("scan.qks", True, r"scan\.log is not written in full", id="a log on a full disk"),
])
def test_the_log_is_never_an_input_and_a_log_not_written_is_a_warning(place, name, full_disk, said):
    scan = place.root / name
    shutil.copy(place.a, scan)
    shutil.copy(place.a.with_suffix(".user.qkpos"), scan.with_name(scan.stem + ".user.qkpos"))
    before = scan.read_bytes()
    if full_disk:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD / "python"), os.environ.get("PYTHONPATH", "")]))
        child = subprocess.run([sys.executable, "-c", FULL_DISK, str(scan)], env=env, capture_output=True, text=True,
                               timeout=120)
        assert child.returncode == 0, child.stderr
        assert int(child.stdout) == len(place.cloud)
        assert re.search("RuntimeWarning: .*" + said, child.stderr), child.stderr
    else:
        with pytest.warns(RuntimeWarning, match=said):
            assert len(qkworld.transform(scan)) == len(place.cloud)
    assert scan.read_bytes() == before
