#!/usr/bin/python3
"""Checks the clouds of `qkworld demo DIR` with Open3D (Debian: python3-open3d).

Opens DIR/corrected.ply and DIR/uncorrected.ply, checks that each holds one point
per beam of the scan (lines x points per line, from the ground truth) with finite
coordinates, that the corrected cloud lies inside the scene of DIR/scene.csv, and
prints the counts and bounds. Exit status 0 when every check passes, 1 otherwise.
"""
import csv
import os
import sys

import numpy as np
import open3d as o3d


def expected_points(directory):
    with open(os.path.join(directory, "truth_lines.csv"), newline="") as f:
        lines = sum(1 for _ in csv.DictReader(f))
    pixels = 0
    with open(os.path.join(directory, "truth_points.ply"), "rb") as f:
        for raw in f:
            line = raw.decode("ascii", "replace").strip()
            if line.startswith("element vertex"):
                vertices = int(line.split()[2])
            if line == "end_header":
                break
    pixels = vertices // lines if lines else 0
    return lines, pixels, vertices


def scene_box(directory):
    lo = np.array([np.inf, np.inf, 0.0])
    hi = np.array([-np.inf, -np.inf, 0.0])
    with open(os.path.join(directory, "scene.csv"), newline="") as f:
        for row in csv.DictReader(f):
            x0, y0, x1, y1, h = (float(row[k]) for k in ("x0", "y0", "x1", "y1", "height"))
            lo = np.minimum(lo, [min(x0, x1), min(y0, y1), 0.0])
            hi = np.maximum(hi, [max(x0, x1), max(y0, y1), h])
    return lo, hi


def main():
    if len(sys.argv) != 2:
        print("usage: check_ply.py DEMO_DIR", file=sys.stderr)
        return 2
    directory = sys.argv[1]
    lines, pixels, expected = expected_points(directory)
    lo, hi = scene_box(directory)
    slack = 0.5  # m: noise and the nearest-sample error are far below this
    ok = True
    print(f"open3d {o3d.__version__}; scan of {lines} lines x {pixels} points = {expected}")
    print(f"scene box: {np.round(lo, 3)} .. {np.round(hi, 3)}")
    for name in ("corrected.ply", "uncorrected.ply"):
        cloud = o3d.io.read_point_cloud(os.path.join(directory, name))
        xyz = np.asarray(cloud.points)
        count = len(xyz)
        finite = bool(np.isfinite(xyz).all()) if count else False
        cmin = xyz.min(axis=0) if count else np.zeros(3)
        cmax = xyz.max(axis=0) if count else np.zeros(3)
        checks = [("point count", count == expected), ("finite", finite), ("colours", cloud.has_colors())]
        if name == "corrected.ply":
            checks.append(("inside the scene", bool((cmin >= lo - slack).all() and (cmax <= hi + slack).all())))
        passed = all(c for _, c in checks)
        ok = ok and passed
        print(f"{name}: {count} points, bounds {np.round(cmin, 3)} .. {np.round(cmax, 3)}: "
              + ", ".join(f"{label} {'ok' if c else 'FAILED'}" for label, c in checks))
    print("all checks passed" if ok else "some checks FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
