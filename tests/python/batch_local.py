"""transform_many on LocalClusters of this machine, run as a program: the workers are
processes that import the main module, so the work runs under __main__ only.

usage: batch_local.py OUT_DIR SCAN...   prints one JSON line per call: for each scan its
Result as a dict.
"""

import dataclasses
import json
import sys
from pathlib import Path

from qkworld.batch import transform_many


def shown(results):
    return [dataclasses.asdict(r) for r in results]


if __name__ == "__main__":
    from dask.distributed import Client, LocalCluster

    out, scans = Path(sys.argv[1]), sys.argv[2:]
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        outputs = [str(out / f"two-workers-{i}.las") for i in range(len(scans))]
        print(json.dumps(shown(transform_many(scans, outputs, client=client, interpolate=True))), flush=True)
    # Without a client: a LocalCluster of its own, outputs beside the scans.
    print(json.dumps(shown(transform_many(scans, strict=True))), flush=True)
