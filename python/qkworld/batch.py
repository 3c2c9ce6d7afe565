"""Many scans on a dask.distributed cluster, one task per scan.

    from qkworld.batch import transform_many
    results = transform_many(["a/scan.qks", "b/scan.qks"], client=Client("tcp://host:8786"))
    results.to_csv("batch.csv")     # the rows of ``qkworld summary --format csv``

Without a client a LocalCluster on this machine runs the tasks; a program that calls
transform_many so must do it under ``if __name__ == "__main__":``, since the workers
are processes that import the program's main module.
"""

import csv
import dataclasses
import io
import json
import os
import stat
import warnings

import qkworld

__all__ = ["Result", "Results", "transform_many", "transform_scan"]


@dataclasses.dataclass(frozen=True)
class Result:
    """What one scan's task did: status "written", "kept" (skip_existing found the output)
    or "failed"; report, the correction report as ``transform --report`` writes it (None
    where the scan was not read); error, the qkworld.Error's message of a failure."""
    scan: str
    output: str
    status: str
    report: dict = None
    error: str = None


_NUMBERS = {"points": int, "lines": int, "warnings": int, "bound_max": float, "bound_p95": float}


class Results(list):
    """The Results of a batch in the scans' order, with the table ``qkworld summary``
    makes of their reports: one row a scan and the total after them."""

    def table(self):
        """The rows of to_csv as dicts (report, scan, output, status, points, lines,
        warnings, kinds, bound_max, bound_p95, strict, error), the total last: counts as
        int, bounds as float, a field the CSV leaves empty as None (the report and error
        as "")."""
        rows = list(csv.DictReader(io.StringIO(self.to_csv())))
        for row in rows:
            for key, kind in _NUMBERS.items():
                row[key] = kind(row[key]) if row[key] != "" else None
        return rows

    def to_csv(self, path=None):
        """The rows as ``qkworld summary --format csv`` gives them for the reports (a
        result without one: its scan, output, status and error); written to path (an
        existing file is replaced) when given, and returned."""
        text = qkworld._qkworld.summary_csv([(None if r.report is None else json.dumps(r.report), r.scan, r.output,
                                              r.status, (r.error or "").split("\n")[0]) for r in self])
        if path is not None:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        return text


def _run(scan, output, *, format, interpolate, attributes, crs, log, strict, max_error, las_version=None, threads=None,
         skip_existing, force, default_name=False):
    if skip_existing and _regular_file(output):
        return Result(scan, output, "kept")
    if not force and _regular_file(output):
        raise qkworld.Error(f"{output} exists (use force=True to overwrite it)")
    refusal = None

    def verdict(run):
        # Before the output is put in place: strict's and max_error's verdict on the points.
        nonlocal refusal
        refusal = qkworld._refusal(json.loads(run["report"]), run["not_finite"], run["above_max_error"], strict,
                                   f"{output} not written")
        return refusal is None

    run = qkworld._qkworld.transform_file(
        qkworld._path(scan), qkworld._path(output), qkworld._attribute_list(attributes), qkworld._max_error(max_error),
        qkworld._text("crs", crs), qkworld._text("las_version", las_version), interpolate, log, _threads(threads),
        force, skip_existing, default_name, verdict)
    # A log refused or cut short is said, as the command says it; the points are whole.
    if run["log_warning"]:
        warnings.warn(run["log_warning"], RuntimeWarning, stacklevel=3)
    if refusal is None and not strict:
        qkworld._warn_not_finite(scan, run["not_finite"], "they are written as they are, and readers may drop or "
                                 "misplace them", 4)
    status = "failed" if refusal else "kept" if run["kept"] else "written"
    report = json.loads(qkworld._qkworld.with_run(run["report"], scan, output, status, (refusal or "").split("\n")[0],
                                                  run["points"], run["lines"], run["not_finite_points"]))
    return Result(scan, output, status, report, refusal)


def _threads(threads):
    """threads as a whole number (an int, not bool), None as it is."""
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)):
        raise TypeError(f"threads must be a whole number (int), not {type(threads).__name__}")
    return threads


def transform_scan(scan, output, *, format="las", interpolate=False, attributes=(), crs=None, log=True, strict=False,
                   max_error=None, las_version=None, threads=None, skip_existing=False, force=False):
    """One scan transformed and written as ``qkworld transform SCAN -o OUTPUT`` with the
    options of the same names does, through the same writers, to the same bytes; returns
    the correction report with its run's record (None where skip_existing kept the
    output). las_version: "1.4" (the default) or "1.2", as ``--las-version``; threads:
    the readers of the scan, as ``--threads`` (None: the command's default for the
    format). With strict, a warning (points that are not finite among them), and with
    max_error a point above it, raises qkworld.Error and leaves output unwritten; without
    strict, points that are not finite give a qkworld.NotFiniteWarning. An output that
    exists is refused before the scan is read, so that a batch run again for what is
    missing does not read every scan again. On the main thread Ctrl-C stops it with
    KeyboardInterrupt and leaves no file."""
    result = _run(os.fspath(scan), os.fspath(output), format=format, interpolate=interpolate, attributes=attributes,
                  crs=crs, log=log, strict=strict, max_error=max_error, las_version=las_version, threads=threads,
                  skip_existing=skip_existing, force=force)
    if result.error is not None:
        raise qkworld.Error(result.error)
    return result.report


def _paths(keyword, paths):
    """A list of paths, each checked as a name; one path (a str) is no list of them."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(f"{keyword} must be a list of paths, not one path ({paths!r})")
    names = [os.fsdecode(p) for p in paths]
    for n in names:
        qkworld._path(n)
    return names


def _regular_file(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


def _task(scan, output, options):
    # The scan's error travels as its message: the others go on.
    try:
        return _run(scan, output, **options)
    except qkworld.Error as e:
        return Result(scan, output, "failed", None, str(e))


def transform_many(scans, outputs=None, *, client=None, format="las", interpolate=False, attributes=(), crs=None,
                   log=True, strict=False, max_error=None, las_version=None, threads=None, skip_existing=False,
                   force=False):
    """Transforms every scan in its own task on client's cluster (a LocalCluster of this
    machine when None), as ``qkworld transform SCAN -o OUTPUT`` with the options of the
    same names does, and returns a Result for each in the scans' order (Results, whose
    to_csv and table give ``qkworld summary``'s rows). outputs default to the command's
    default name beside each scan (SCAN.world.las for format "las"). las_version and
    threads are the command's --las-version and --threads of each task. skip_existing keeps
    an output that exists without reading its scan. A worker lost mid-task has its task
    run again by Dask; a task lost beyond that is "failed" with Dask's error."""
    interpolate, log, strict, skip_existing, force = (
        qkworld._flag(k, v) for k, v in (("interpolate", interpolate), ("log", log), ("strict", strict),
                                         ("skip_existing", skip_existing), ("force", force)))
    if skip_existing and force:
        raise qkworld.Error("skip_existing=True and force=True exclude each other")
    scans = _paths("scans", scans)
    if format not in ("las", "ply", "csv"):
        raise qkworld.Error(f"format {format!r} is not one of las, ply, csv")
    attributes = qkworld._attribute_list(attributes)
    qkworld._qkworld.check_options(format, attributes, qkworld._max_error(max_error), qkworld._text("crs", crs),
                                   qkworld._text("las_version", las_version), _threads(threads))
    given = outputs is not None
    if not given:
        outputs = [qkworld._qkworld.default_output(s, format) for s in scans]
    else:
        outputs = _paths("outputs", outputs)
    if len(outputs) != len(scans):
        raise qkworld.Error(f"{len(scans)} scans but {len(outputs)} outputs")
    # One output a task, and none of them any task's scan, sensor configuration or log.
    qkworld._qkworld.check_run_files([(qkworld._path(s), log) for s in scans],
                                     [(qkworld._path(o), f"the output of {s}") for s, o in zip(scans, outputs)])
    for o in outputs:
        try:
            named = qkworld._qkworld.format_of_output(qkworld._path(o))
        except qkworld.Error:
            continue  # an unknown extension fails that scan's task with the writer's message
        if named != format:
            raise qkworld.Error(f"format {format} disagrees with the extension of {o}")
    if not scans:
        return Results()

    from dask.distributed import Client, LocalCluster

    options = dict(format=format, interpolate=interpolate, attributes=attributes, crs=crs, log=log, strict=strict,
                   max_error=max_error, las_version=las_version, threads=threads, skip_existing=skip_existing,
                   force=force, default_name=not given)
    own = None
    if client is None:
        workers = max(1, min(len(scans), os.cpu_count() or 1))
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        own = client = Client(cluster)
    try:
        futures = [client.submit(_task, s, o, options, pure=False) for s, o in zip(scans, outputs)]
        results = Results()
        for s, o, f in zip(scans, outputs, futures):
            try:
                results.append(f.result())
            except Exception as e:  # the task itself was lost (workers gone beyond Dask's retries)
                results.append(Result(s, o, "failed", None, f"{type(e).__name__}: {e}"))
        return results
    finally:
        if own is not None:
            cluster = own.cluster
            own.close()
            cluster.close()
