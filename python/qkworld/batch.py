"""Many scans on a dask.distributed cluster, one task per scan.

    from qkworld.batch import transform_many
    reports = transform_many(["a/scan.qks", "b/scan.qks"], client=Client("tcp://host:8786"))

Without a client a LocalCluster on this machine runs the tasks; a program that calls
transform_many so must do it under ``if __name__ == "__main__":``, since the workers
are processes that import the program's main module.
"""

import os
import stat

import qkworld

__all__ = ["transform_many"]


def transform_scan(scan, output, *, format="las", interpolate=False, strict=False, force=False):
    """One scan transformed and written as ``qkworld transform SCAN -o OUTPUT`` does;
    returns the correction report. With strict, a warning (points that are not finite
    among them) raises qkworld.Error and leaves output unwritten; without, such points
    give a qkworld.NotFiniteWarning. An output that exists is refused before the scan is read,
    so that a batch run again for what is missing does not read every scan again."""
    if not force and _regular_file(output):
        raise qkworld.Error(f"{output} exists (use force=True to overwrite it)")
    cloud = qkworld._transformed(scan, interpolate, ("time",) if format == "las" else (), True)
    qkworld._judged(cloud, scan, strict, f"{output} not written")
    cloud.write(output, force=force)
    return cloud.report


def _paths(keyword, paths):
    """A list of paths, each checked as a name; one path (a str) is no list of them."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(f"{keyword} must be a list of paths, not one path ({paths!r})")
    names = [os.fspath(p) for p in paths]
    for n in names:
        qkworld._path(n)
    return names


def _regular_file(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


def _task(scan, output, format, interpolate, strict, force):
    # The scan's error travels as its message: the others go on.
    try:
        return True, transform_scan(scan, output, format=format, interpolate=interpolate, strict=strict, force=force)
    except qkworld.Error as e:
        return False, str(e)


def transform_many(scans, outputs=None, *, client=None, format="las", interpolate=False, strict=False, force=False):
    """Transforms every scan in its own task on client's cluster (a LocalCluster of this
    machine when None) and returns the reports in the scans' order; a scan that failed
    has its qkworld.Error in its place. outputs default to the command's default name
    beside each scan (SCAN.world.las for format "las"). A worker lost mid-task has its
    task run again by Dask."""
    interpolate, strict, force = (qkworld._flag(k, v) for k, v in
                                  (("interpolate", interpolate), ("strict", strict), ("force", force)))
    scans = _paths("scans", scans)
    if format not in ("las", "ply", "csv"):
        raise qkworld.Error(f"format {format!r} is not one of las, ply, csv")
    if outputs is None:
        outputs = [qkworld._qkworld.default_output(s, format) for s in scans]
    else:
        outputs = _paths("outputs", outputs)
    if len(outputs) != len(scans):
        raise qkworld.Error(f"{len(scans)} scans but {len(outputs)} outputs")
    # One output a task, and none of them any task's scan, sensor configuration or log.
    qkworld._qkworld.check_run_files([(qkworld._path(s), True) for s in scans],
                                     [(qkworld._path(o), f"the output of {os.fsdecode(s)}") for s, o in zip(scans, outputs)])
    for o in outputs:
        try:
            named = qkworld._qkworld.format_of_output(qkworld._path(o))
        except qkworld.Error:
            continue  # an unknown extension fails that scan's task with the writer's message
        if named != format:
            raise qkworld.Error(f"format {format} disagrees with the extension of {o}")
    if not scans:
        return []

    from dask.distributed import Client, LocalCluster

    own = None
    if client is None:
        workers = max(1, min(len(scans), os.cpu_count() or 1))
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        own = client = Client(cluster)
    try:
        futures = [
            client.submit(_task, s, o, format, interpolate, strict, force, pure=False)
            for s, o in zip(scans, outputs)
        ]
        results = []
        for f in futures:
            try:
                ok, value = f.result()
                results.append(value if ok else qkworld.Error(value))
            except Exception as e:  # the task itself was lost (workers gone beyond Dask's retries)
                results.append(e)
        return results
    finally:
        if own is not None:
            cluster = own.cluster
            own.close()
            cluster.close()
