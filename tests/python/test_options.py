"""The command's transform options from Python, and qkworld summary of the reports a
batch leaves: every file and report the command's, byte for byte."""

import csv
import io
import json
import shutil

import pytest

import qkworld
from conftest import run_cli
from qkworld.batch import Result, Results, transform_many, transform_scan

# Keywords of transform_scan and the command's options that ask the same.
OPTION_SETS = [
    pytest.param({}, [], id="defaults"),
    pytest.param({"interpolate": True}, ["--interpolate"], id="interpolate"),
    pytest.param({"attributes": ("error", "time")}, ["--attributes", "error,time"], id="attributes"),
    pytest.param({"attributes": "time", "interpolate": True}, ["--attributes", "time", "--interpolate"],
                 id="time interpolated"),
    pytest.param({"crs": "EPSG:32632"}, ["--crs", "EPSG:32632"], id="crs"),
    pytest.param({"max_error": 10}, ["--max-error", "10"], id="max error"),
    pytest.param({"log": False, "crs": "EPSG:25833", "attributes": ("error",), "max_error": 5.5},
                 ["--no-log", "--crs", "EPSG:25833", "--attributes", "error", "--max-error", "5.5"], id="together"),
    pytest.param({"threads": 1}, ["--threads", "1"], id="one thread"),
    pytest.param({"threads": 3, "attributes": ("time", "error")}, ["--threads", "3", "--attributes", "time,error"],
                 id="three threads"),
    pytest.param({"las_version": "1.4"}, ["--las-version", "1.4"], id="las 1.4"),
    pytest.param({"las_version": "1.2", "crs": "EPSG:32632", "attributes": ("error",)},
                 ["--las-version", "1.2", "--crs", "EPSG:32632", "--attributes", "error"], id="las 1.2"),
]


def scan_dir(scans, name, tmp_path, tag):
    d = tmp_path / tag
    shutil.copytree(scans[name].parent, d)
    return d / "scan.qks"


@pytest.mark.parametrize("ext", ["las", "ply", "csv"])
@pytest.mark.parametrize("keywords, options", OPTION_SETS)
def test_every_option_gives_the_commands_file_and_report(scans, tmp_path, ext, keywords, options):
    if "las_version" in keywords and ext != "las":
        with pytest.raises(qkworld.Error, match=f"^las_version: the output is {ext}, not LAS"):
            transform_scan(scans["a"], tmp_path / f"x.{ext}", format=ext, **keywords)
        assert not (tmp_path / f"x.{ext}").exists()
        return
    if "crs" in keywords and ext == "csv":
        with pytest.raises(qkworld.Error, match="^crs: a CSV file cannot declare"):
            transform_scan(scans["a"], tmp_path / "x.csv", format=ext, **keywords)
        return
    scan = scan_dir(scans, "b", tmp_path, "scan")
    theirs, ours = tmp_path / f"theirs.{ext}", tmp_path / f"ours.{ext}"
    report = tmp_path / "theirs.json"
    run_cli("transform", scan, "-q", "-o", theirs, "--report", report, *options)
    scan.with_suffix(".log").unlink(missing_ok=True)
    ours_report = transform_scan(scan, ours, format=ext, **keywords)
    assert ours.read_bytes() == theirs.read_bytes()
    expected = json.loads(report.read_text())
    expected["run"]["output"] = str(ours)
    assert ours_report == expected
    assert scan.with_suffix(".log").exists() == keywords.get("log", True)


# What Python refuses, in its own words; the command refuses the same with its options' names.
REFUSALS = [
    pytest.param({"max_error": -1}, r"^max_error: -1 is not a finite number of metres, 0 or more", id="negative limit"),
    pytest.param({"max_error": float("nan")}, r"^max_error: nan is not a finite", id="limit not a number"),
    pytest.param({"max_error": 0}, r"^\d+ points on \d+ lines \(.*\) have an estimated error above 0 m or none: "
                                   r"the cloud is not to be used$", id="points above the limit"),
    pytest.param({"attributes": ("time", "time")}, r'^attributes: "time" is given twice', id="attribute twice"),
    pytest.param({"strict": True, "scan": "c"}, r"^3 warnings with strict=True: the cloud is not to be used\n",
                 id="strict"),
]


@pytest.mark.parametrize("keywords, message", REFUSALS)
def test_refusals_name_the_keywords(scans, keywords, message):
    keywords = dict(keywords)
    scan = scans[keywords.pop("scan", "a")]
    with pytest.raises(qkworld.Error, match=message) as e:
        qkworld.transform(scan, log=False, **keywords)
    assert "--" not in str(e.value).split("\n")[0]


# Cloud.write's keywords and the command's options that ask the same of a cloud.
WRITE_SETS = [
    pytest.param("las", {"las_version": "1.2"}, ["--las-version", "1.2"], id="las 1.2"),
    pytest.param("las", {"las_version": "1.2", "crs": "EPSG:32632"}, ["--las-version", "1.2", "--crs", "EPSG:32632"],
                 id="las 1.2 crs"),
    pytest.param("las", {"las_version": "1.4", "crs": "EPSG:32632"}, ["--las-version", "1.4", "--crs", "EPSG:32632"],
                 id="las 1.4 crs"),
    pytest.param("ply", {"crs": "EPSG:25833"}, ["--crs", "EPSG:25833"], id="ply crs"),
]


@pytest.mark.parametrize("ext, keywords, options", WRITE_SETS)
def test_write_gives_the_commands_file(scans, tmp_path, ext, keywords, options):
    theirs, ours = tmp_path / f"theirs.{ext}", tmp_path / f"ours.{ext}"
    run_cli("transform", scans["b"], "-q", "--no-log", "-o", theirs, *options)
    # LAS holds each point's time: the cloud needs it, and the command writes it unasked.
    cloud = qkworld.transform(scans["b"], attributes=("time",) if ext == "las" else (), log=False)
    cloud.write(ours, **keywords)
    assert ours.read_bytes() == theirs.read_bytes()


# Keywords of the batch that are refused before any scan is read, and how.
BATCH_REFUSALS = [
    pytest.param({"las_version": "1.3"}, qkworld.Error, r'^las_version: "1.3" is not one of 1.2, 1.4$', id="las 1.3"),
    pytest.param({"las_version": 1.2}, TypeError, r"^las_version must be a str, not float$", id="las version number"),
    pytest.param({"las_version": "1.2", "format": "ply"}, qkworld.Error, r"^las_version: the output is ply, not LAS$",
                 id="las version of ply"),
    pytest.param({"threads": 0}, qkworld.Error, r"^threads: 0 is not a number of threads from 1 to 1024$",
                 id="no threads"),
    pytest.param({"threads": 1025}, qkworld.Error, r"^threads: 1025 is not", id="too many threads"),
    pytest.param({"threads": True}, TypeError, r"^threads must be a whole number \(int\), not bool$",
                 id="threads flag"),
    pytest.param({"threads": 2.0}, TypeError, r"^threads must be a whole number \(int\), not float$",
                 id="threads float"),
]


@pytest.mark.parametrize("keywords, kind, message", BATCH_REFUSALS)
@pytest.mark.parametrize("entry", ["transform_many", "transform_scan"])
def test_batch_refuses_keywords_before_reading(scans, tmp_path, entry, keywords, kind, message):
    keywords = dict(keywords)
    ext = keywords.get("format", "las")
    out = tmp_path / f"out.{ext}"
    with pytest.raises(kind, match=message):
        if entry == "transform_many":
            transform_many([scans["a"]], [out], log=False, **keywords)
        else:
            transform_scan(scans["a"], out, log=False, **keywords)
    assert not out.exists()


@pytest.mark.parametrize("crs, message", [
    ("EPSG:4326", r"^crs EPSG:4326: its axes are in degree"),
    ("no such system", r"^crs no such system: PROJ does not know it"),
])
def test_write_refuses_a_crs_in_its_words(scans, tmp_path, crs, message):
    cloud = qkworld.transform(scans["a"], attributes=("time",), log=False)
    with pytest.raises(qkworld.Error, match=message):
        cloud.write(tmp_path / "c.las", crs=crs)
    assert not (tmp_path / "c.las").exists()


def test_simulate_prints_the_commands_summary_unless_quiet(tmp_path, capsys):
    qkworld.simulate(tmp_path / "loud", duration=0.3, points=8)
    said = capsys.readouterr().err
    r = run_cli("simulate", tmp_path / "cmd", "--duration", "0.3", "--points", "8")
    assert said == r.stderr.replace(str(tmp_path / "cmd"), str(tmp_path / "loud"))
    assert said.startswith("simulate: ")
    qkworld.simulate(tmp_path / "still", duration=0.3, points=8, quiet=True)
    assert capsys.readouterr().err == ""


@pytest.fixture(scope="module")
def reports(scans, tmp_path_factory):
    """Reports of each kind of run, by name; the files of JSON that are no report."""
    d = tmp_path_factory.mktemp("reports")
    made = {}
    for name, scan, extra in (("written", "a", []), ("warnings", "c", []), ("failed", "c", ["--strict"]),
                              ("above", "b", ["--max-error", "0"])):
        made[name] = d / f"{name}.json"
        run_cli("transform", scan and scans[scan], "-q", "--no-log", "-o", d / f"{name}.ply", "--report",
                made[name], *extra, check=False)
    (d / "broken.json").write_text('{"total": ')
    made["unreadable"] = d / "broken.json"
    (d / "other.json").write_text('{"type": "FeatureCollection", "features": []}\n')
    made["not a report"] = d / "other.json"
    made["missing"] = d / "missing.json"
    return made


# Report sets, what each row's status is, and the exit status of the summary.
SETS = [
    pytest.param(["written"], ["written"], 0, id="written"),
    pytest.param(["written", "warnings"], ["written", "written"], 0, id="warnings"),
    pytest.param(["written", "failed"], ["written", "failed"], 1, id="failed"),
    pytest.param(["above"], ["failed"], 1, id="above the limit"),
    pytest.param(["written", "unreadable"], ["written", "unreadable"], 1, id="unreadable JSON"),
    pytest.param(["not a report", "written"], ["unreadable", "written"], 1, id="not a report"),
    pytest.param(["missing"], ["unreadable"], 1, id="missing"),
]


@pytest.mark.parametrize("names, statuses, code", SETS)
def test_summary_of_report_sets(reports, names, statuses, code):
    files = [reports[n] for n in names]
    r = {f: run_cli("summary", *files, "--format", f, check=False) for f in ("text", "csv", "json")}
    assert [x.returncode for x in r.values()] == [code] * 3, r["text"].stderr
    text = r["text"].stdout.splitlines()
    assert [l.split(": ")[1].split(",")[0] for l in text[:-1]] == statuses
    assert text[-1].startswith(f"total: {len(names)} row")

    rows = list(csv.reader(io.StringIO(r["csv"].stdout)))
    assert r["csv"].stdout.endswith("\n") and "\r" not in r["csv"].stdout
    assert rows[0] == ["report", "scan", "output", "status", "points", "lines", "warnings", "kinds", "bound_max",
                       "bound_p95", "strict", "error"]
    assert [row[3] for row in rows[1:-1]] == statuses
    assert rows[-1][0] == "total"
    summary = json.loads(r["json"].stdout)
    assert [row["status"] for row in summary["rows"]] == statuses
    assert summary["total"]["failed"] is (code == 1)

    for f, row, json_row in zip(files, rows[1:-1], summary["rows"]):
        assert row[0] == json_row["report"] == str(f)
        if row[3] == "unreadable":
            assert row[4:11] == [""] * 7 and row[11]
            continue
        report = json.loads(f.read_text())
        run = report["run"]
        assert row[1:6] == [run["scan"], run["output"], run["status"], str(run["points"]), str(run["lines"])]
        kinds = " ".join(f"{p['kind']}:{p['count']}" for p in report["problems"])
        assert row[6:8] == [str(len(report["problems"])), kinds]
        bound = report["total"]["bound"]
        # The shortest text that reads back to the same double.
        assert [float(row[8]), float(row[9])] == [bound["max"], bound["p95"]]
        assert row[8] == repr(bound["max"]) and json_row["bound_max"] == bound["max"]
        assert row[10] == ("pass" if not report["problems"] else "fail")
        assert row[11] == (run["error"] or "")
    counted = [row for row in rows[1:-1] if row[4]]
    assert rows[-1][4] == str(sum(int(row[4]) for row in counted))
    assert rows[-1][10] == ("pass" if all(row[10] == "pass" for row in rows[1:-1]) else "fail")


def test_results_table_and_csv_are_the_summarys(reports, tmp_path):
    """transform_many's Results give qkworld summary's rows of the same reports."""
    names = ["written", "failed", "above"]
    results = Results()
    for n in names:
        report = json.loads(reports[n].read_text())
        run = report["run"]
        results.append(Result(run["scan"], run["output"], run["status"], report, run["error"]))
    results.append(Result("lost.qks", "lost.las", "failed", None, "not a scan file\nsecond line"))
    results.append(Result("done.qks", "done.las", "kept"))
    ours = list(csv.reader(io.StringIO(results.to_csv(tmp_path / "batch.csv"))))
    assert (tmp_path / "batch.csv").read_text() == results.to_csv()
    theirs = list(csv.reader(io.StringIO(run_cli("summary", *(reports[n] for n in names), "--format", "csv",
                                                 check=False).stdout)))
    # The reports' rows but for the report's file name, which a Result has not.
    assert [row[1:] for row in ours[1:4]] == [row[1:] for row in theirs[1:4]]
    assert ours[4] == ["", "lost.qks", "lost.las", "failed", "", "", "", "", "", "", "", "not a scan file"]
    assert ours[5][1:4] == ["done.qks", "done.las", "kept"]
    assert ours[-1][3] == "written:1 failed:3 kept:1"
    table = results.table()
    assert [t["status"] for t in table] == ["written", "failed", "failed", "failed", "kept", "written:1 failed:3 kept:1"]
    assert table[0]["points"] == int(theirs[1][4]) and table[0]["bound_max"] == float(theirs[1][8])
    assert table[3]["points"] is None
