"""The example of docs/python.md runs as written. Its viewer call is replaced by a recorder
(there is no display in a test run), and where Open3D is not installed a small stand-in
module of the four Open3D names it uses takes its place."""

import re
import sys
import types
from pathlib import Path

import numpy as np
import pytest

DOC = Path(__file__).resolve().parents[2] / "docs" / "python.md"


def open3d_stand_in():
    o3d = types.ModuleType("open3d")

    class PointCloud:
        def __init__(self, points):
            self.points = points
            self.colors = None

    def vector3d(a):
        a = np.asarray(a, dtype=np.float64)
        assert a.ndim == 2 and a.shape[1] == 3, a.shape
        return a

    o3d.geometry = types.SimpleNamespace(PointCloud=PointCloud)
    o3d.utility = types.SimpleNamespace(Vector3dVector=vector3d)
    o3d.visualization = types.SimpleNamespace(draw_geometries=None)
    return o3d


def test_the_example_runs_as_written(tmp_path, monkeypatch):
    code = re.search(r"```python\n(.*?)```", DOC.read_text(), re.S).group(1)
    try:
        import open3d as o3d
    except ImportError:
        o3d = open3d_stand_in()
        monkeypatch.setitem(sys.modules, "open3d", o3d)
    shown = []
    monkeypatch.setattr(o3d.visualization, "draw_geometries", lambda geometries: shown.append(geometries))
    monkeypatch.chdir(tmp_path)
    env = {"__name__": "__main__"}
    exec(compile(code, str(DOC), "exec"), env)

    cloud, good = env["cloud"], env["good"]
    assert len(shown) == 1 and len(shown[0]) == 1
    points = np.asarray(shown[0][0].points)
    assert 0 < len(points) <= len(cloud)
    assert np.array_equal(points, cloud.xyz[cloud.error < 0.05])
    assert np.array_equal(np.asarray(shown[0][0].colors), cloud.rgb[good] / 255.0)
    assert (tmp_path / "drive" / "scan.world.ply").stat().st_size > 0
