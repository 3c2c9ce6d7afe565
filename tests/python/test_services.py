"""geo2utm, read_pps and simulate against the command, and two threads at once."""

import filecmp
import json
import sys
import threading
import time

import numpy as np
import pytest

import qkworld
from conftest import cli_error, run_cli

# (lat, lon, lon0): the library's own check points, zone edges (3 degrees from the central
# meridian), the date line, the poles' reach and the southern hemisphere.
POINTS = [
    (50, 9, 9), (50, 12, 9), (48.137, 11.575, 9), (-33.9, 18.4, 21), (0, 3, 3), (0, 6, 3), (50, 9, 0),
    (52.5, 6, 3), (52.5, 6, 9), (47.25, 12, 9), (-45, 180, 177), (-45, -180, -177), (84, 3, 3),
    (-80, -3, -3), (89.999, 1, 3), (10, 10.5, 15), (61.7, 2.999999, 3), (0, -179, 179), (-45, 179.5, -178),
]


def command_utm(lat, lon, lon0, grs80):
    out = run_cli("utm", lat, lon, lon0, "--precision", "12", *(["--grs80"] if grs80 else [])).stdout.split()
    return float(out[0]), float(out[1])


@pytest.mark.parametrize("ellipsoid", ["WGS84", "GRS80"])
def test_geo2utm_is_the_library_function(ellipsoid):
    lat, lon, lon0 = (np.array(c, dtype=np.float64) for c in zip(*POINTS))
    easting, northing = qkworld.geo2utm(lat, lon, lon0, ellipsoid)
    for i, p in enumerate(POINTS):
        e, n = command_utm(*p, ellipsoid == "GRS80")
        # Twelve decimals read back to the same double for any value of a metre or more.
        for ours, theirs in ((easting[i], e), (northing[i], n)):
            assert ours == theirs if abs(theirs) >= 1 else abs(ours - theirs) <= 1e-12, (p, ours, theirs)


def test_geo2utm_broadcasts():
    lat = np.array([[50.0], [48.0], [-30.0]])
    lon = np.array([8.0, 9.0, 10.5, 12.0])
    easting, northing = qkworld.geo2utm(lat, lon, 9)
    assert easting.shape == northing.shape == (3, 4)
    for i in range(3):
        for j in range(4):
            assert (easting[i, j], northing[i, j]) == qkworld.geo2utm(float(lat[i, 0]), float(lon[j]), 9.0)
    e, n = qkworld.geo2utm(50, 12, 9, ellipsoid="GRS80")
    assert type(e) is float and round(e, 3) == 32714984.237 and round(n, 3) == 5542944.012
    with pytest.raises(qkworld.Error, match="neither"):
        qkworld.geo2utm(50, 12, 9, ellipsoid="Bessel")
    with pytest.raises(qkworld.Error):
        qkworld.geo2utm([1, 2], [1, 2, 3], 9)


def test_geo2utm_refuses_what_the_command_refuses():
    for point, why in (
        ((91, 9, 9), "latitude 91 is outside -90 to 90"),
        ((0, 99, 9), "longitude 99 is 90 degrees from central meridian 9, more than 10"),
        ((0, 9, -181), "central meridian -181 is outside -180 to 180"),
    ):
        with pytest.raises(qkworld.Error) as e:
            qkworld.geo2utm(*point)
        assert str(e.value) == "geo2utm: " + why
        assert cli_error("utm", *point).endswith(why)
    with pytest.raises(qkworld.Error, match="^geo2utm: latitude inf is outside -90 to 90$"):
        qkworld.geo2utm(np.inf, 9, 9)
    with pytest.raises(qkworld.Error, match="^geo2utm: point 1: longitude 200 is outside -180 to 180$"):
        qkworld.geo2utm(50, [9, 200, 9], 9)
    # NaN, a missing value, gives NaN where it stands.
    easting, northing = qkworld.geo2utm([50, np.nan], [9, 9], 9)
    assert easting[0] == 32500000 and np.isnan(easting[1]) and np.isnan(northing[1])


def test_read_pps_is_the_commands(scans, tmp_path):
    pps = scans["a"].with_suffix(".pps")
    records = qkworld.read_pps(pps)
    rows = np.loadtxt(run_cli("pps", pps).stdout.splitlines()[1:], delimiter=",", ndmin=2)
    assert records.dtype.names == ("index", "time", "latitude", "longitude", "extra")
    assert len(records) == len(rows) >= 2
    assert np.array_equal(records["index"], rows[:, 0])
    for k, name in enumerate(("time", "latitude", "longitude", "extra"), start=1):
        assert np.array_equal(records[name], rows[:, k])
    empty = tmp_path / "empty.pps"
    empty.write_text("no pulse\n")
    assert len(qkworld.read_pps(empty)) == 0
    for bad in (tmp_path / "missing.pps", tmp_path):
        with pytest.raises(qkworld.Error) as e:
            qkworld.read_pps(bad)
        assert str(e.value) == cli_error("pps", bad)


def test_simulate_writes_what_the_command_writes(tmp_path):
    ours = qkworld.simulate(tmp_path / "ours", duration=0.5, points=20, line_rate=40, path="arc", units="mm")
    run_cli("simulate", tmp_path / "theirs", "-q", "--duration", "0.5", "--points", "20", "--line-rate", "40",
            "--path", "arc", "--units", "mm")
    assert ours == str(tmp_path / "ours" / "scan.qks")
    names = sorted(p.name for p in (tmp_path / "theirs").iterdir())
    assert sorted(p.name for p in (tmp_path / "ours").iterdir()) == names
    assert filecmp.cmpfiles(tmp_path / "ours", tmp_path / "theirs", names, shallow=False)[0] == names
    with pytest.raises(qkworld.Error, match="exists"):
        qkworld.simulate(tmp_path / "ours", duration=0.5)
    with pytest.raises(qkworld.Error, match=r"^speed: Value 500 not in range 0\.000001 to 100\.000000$"):
        qkworld.simulate(tmp_path / "fast", speed=500)
    with pytest.raises(TypeError, match="unexpected keyword argument 'no_such_option'"):
        qkworld.simulate(tmp_path / "odd", no_such_option=1)
    assert not (tmp_path / "fast").exists() and not (tmp_path / "odd").exists()


def test_names_that_begin_with_a_dash_are_file_names(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for name in ("-q", "--help", "--force", "--"):
        assert qkworld.simulate(name, duration=0.2, points=5) == f"{name}/scan.qks"
        assert (tmp_path / name / "scan.qks").is_file(), name
    # "-" is the file of that name, never the process's standard input.
    (tmp_path / "-").write_text("1500 50.25 9.75 120\n")
    records = qkworld.read_pps("-")
    assert [tuple(r) for r in records] == [(0, 1.5, 50.25, 9.75, 120.0)]


def test_two_threads_at_once(scans):
    alone = {n: qkworld.transform(s, interpolate=True, attributes=("time",), log=False) for n, s in scans.items()}
    start = threading.Barrier(len(scans))
    got, failed = {}, []

    def work(name):
        try:
            start.wait(timeout=30)
            for _ in range(5):
                got[name] = qkworld.transform(scans[name], interpolate=True, attributes=("time",), log=False)
        except Exception as e:  # reported below; a thread's exception would be lost
            failed.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in scans]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not failed and not any(t.is_alive() for t in threads)
    for name, cloud in alone.items():
        for attr in ("xyz", "rgb", "line", "pixel", "time"):
            assert np.array_equal(getattr(got[name], attr), getattr(cloud, attr), equal_nan=True), (name, attr)
        assert got[name].report == cloud.report


def test_sensors_is_the_commands_json(scans, scan_copy):
    for scan in (*scans.values(), scan_copy):
        assert qkworld.sensors(scan) == json.loads(run_cli("sensors", scan, "--format", "json").stdout)
    scan_copy.with_suffix(".user.qkpos").write_text("<?xml version='1.0'?>\n<broken")
    assert "xml-error" in [p["kind"] for p in qkworld.sensors(scan_copy)["problems"]]
    scan_copy.with_suffix(".user.qkpos").unlink()
    with pytest.raises(qkworld.Error) as e:
        qkworld.sensors(scan_copy)
    assert str(e.value) == cli_error("sensors", scan_copy, "--format", "json")


def test_the_scan_is_read_without_the_gil(tmp_path):
    scan = qkworld.simulate(tmp_path / "long", duration=12, points=2000)
    inside = threading.Event()
    done = threading.Event()
    call = {}

    def work():
        inside.set()
        call["start"] = time.perf_counter()
        qkworld.transform(scan, log=False)
        call["end"] = time.perf_counter()
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    inside.wait(timeout=30)
    seen = []
    while not done.is_set():
        seen.append(time.perf_counter())
    worker.join(timeout=60)
    # Holding the GIL while it reads the points, the call would stop this loop for
    # about that long; let go, the loop runs on throughout.
    length = call["end"] - call["start"]
    within = [call["start"]] + [t for t in seen if call["start"] < t < call["end"]] + [call["end"]]
    gap = max(b - a for a, b in zip(within, within[1:]))
    assert length > 6 * sys.getswitchinterval(), f"the call took {length:.3f} s, too short to tell"
    assert gap < 0.3 * length, (gap, length)
