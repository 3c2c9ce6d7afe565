"""The PLY and CSV the command writes, read back by numpy from what each file declares:
every property's name and type, every column's name and form, every value."""

import numpy as np
import pytest

from conftest import run_cli

# The documented types: the PLY type names, and numpy's reading of each.
BASE = [("x", "double"), ("y", "double"), ("z", "double"), ("red", "uchar"), ("green", "uchar"),
        ("blue", "uchar"), ("line", "int"), ("pixel", "int")]
ATTRIBUTE_TYPES = {"time": "double", "error": "float", "sigma_h": "float", "sigma_v": "float", "tpu": "float"}
NUMPY = {"char": "i1", "uchar": "u1", "short": "i2", "ushort": "u2", "int": "i4", "uint": "u4",
         "float": "f4", "double": "f8"}


def ply_header(data):
    """The vertex count and the (name, type) of each property, from the header's lines."""
    end = data.index(b"end_header\n") + len(b"end_header\n")
    lines = data[:end].decode("ascii").splitlines()
    assert lines[:2] == ["ply", "format binary_little_endian 1.0"]
    elements = [l.split() for l in lines if l.startswith("element ")]
    assert [e[1] for e in elements] == ["vertex"]
    properties = [tuple(l.split()[:0:-1]) for l in lines if l.startswith("property ")]
    return int(elements[0][2]), properties, end


def float_not_below(v):
    """The float a file holds for an error bound or an uncertainty v: the nearest, or the
    next one up where that is below v."""
    near = np.float32(v)
    return np.nextafter(near, np.float32(np.inf)) if near.astype(np.float64) < v else near


@pytest.mark.parametrize("attributes", [(), ("time",), ("error",), ("time", "error"), ("error", "time"),
                                        ("tpu", "time", "sigma_v", "error", "sigma_h")],
                         ids=lambda a: ",".join(a) or "none")
def test_every_property_and_column_reads_back_as_declared(scans, tmp_path, attributes):
    asked = ["--attributes", ",".join(attributes)] if attributes else []
    if "tpu" in attributes:
        asked += ["--accuracy", "position=0.02/0.03,heading=0.01,latency=0.001"]
    ply, csv = tmp_path / "c.ply", tmp_path / "c.csv"
    for out in (ply, csv):
        run_cli("transform", scans["b"], "-q", "--no-log", "--interpolate", "-o", out, *asked)

    data = ply.read_bytes()
    count, properties, body = ply_header(data)
    assert properties == BASE + [(a, ATTRIBUTE_TYPES[a]) for a in attributes]
    dtype = np.dtype([(name, "<" + NUMPY[kind]) for name, kind in properties])
    assert len(data) - body == count * dtype.itemsize
    points = np.frombuffer(data, dtype=dtype, offset=body, count=count)

    rows = csv.read_text().split("\n")
    assert rows[-1] == "" and "\r" not in csv.read_text()
    header, rows = rows[0].split(","), [r.split(",") for r in rows[1:-1]]
    assert header == ["line", "pixel", "x", "y", "z", "red", "green", "blue"] + list(attributes)
    assert len(rows) == count > 0 and all(len(r) == len(header) for r in rows)
    for c, name in enumerate(header):
        text = [r[c] for r in rows]
        if name in ("line", "pixel", "red", "green", "blue"):
            # Integers as integers, equal to the PLY's.
            assert all(t.lstrip("-").isdigit() for t in text), name
            assert np.array_equal(np.array(text, dtype=np.int64), points[name].astype(np.int64)), name
        elif ATTRIBUTE_TYPES.get(name) == "float":
            values = np.array(text, dtype=np.float64)
            expected = np.array([float_not_below(v) for v in values], dtype=np.float32)
            assert np.array_equal(points[name], expected, equal_nan=True)
        else:
            # The shortest form that reads back to the same double: as the PLY holds it.
            values = np.array(text, dtype=np.float64)
            assert np.array_equal(values.view(np.uint64), points[name].astype(np.float64).view(np.uint64)), name
            assert all(repr(float(t)) in (t, t + ".0") for t in text), name
