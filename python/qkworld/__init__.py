"""qkworld: scans of a moving scanner in world coordinates, as numpy arrays.

    cloud = qkworld.transform("scan.qks", interpolate=True, attributes=("time", "error"))
    cloud.xyz          # N x 3 float64, the points as the library delivers them
    cloud.write("scan.world.las")

Every failure raises qkworld.Error with the message the qkworld command gives; points
that are not finite give a qkworld.NotFiniteWarning.
"""

import json as _json
import os as _os
import sys as _sys
import warnings as _warnings

import numpy as _np

from . import _qkworld
from ._qkworld import Error

__all__ = ["Cloud", "Error", "NotFiniteWarning", "transform", "sensors", "geo2utm", "read_pps", "simulate"]


class NotFiniteWarning(RuntimeWarning):
    """A transformed cloud holds points whose x, y or z is NaN or infinite (the command's
    "not finite" warning). The cloud keeps them as the library delivered them; a LAS
    file cannot hold them. strict=True raises qkworld.Error instead."""


_ELLIPSOIDS = {"WGS84": 0, "GRS80": 1}


def _path(p):
    """A path-like as the bytes of the name (the library refuses names that are not UTF-8).
    A NUL byte is refused: the system would end the name there."""
    try:
        name = _os.fsencode(p)
    except TypeError:
        raise Error(f"not a path: {p!r}") from None
    if b"\0" in name:
        raise Error(f"{p!r} holds a NUL byte, which no file name can hold")
    return name


def _flag(keyword, value):
    """A flag given as True or False: a string such as "false" is no flag."""
    if not isinstance(value, bool):
        raise TypeError(f"{keyword} must be True or False, not {value!r}")
    return value


class Cloud:
    """The points of one scan in reading order.

    xyz (N x 3 float64), rgb (N x 3 uint8), line and pixel (int32); when asked for,
    time (float64, the point's sync value in seconds) and error (float32, its estimated
    error in metres rounded up to a float, NaN where unknown); and report: the correction
    report as ``qkworld transform --report`` writes it.
    """

    def __init__(self, parts, attributes, scan=None, logged=False):
        self._report_text = parts["report"]
        self._read = (parts["points"], parts["lines"], parts["not_finite_points"])  # for the report's run
        self._above_max_error = parts["above_max_error"]  # the command's words for them; empty when none
        self.xyz = parts["xyz"]
        self.rgb = parts["rgb"]
        self.line = parts["line"]
        self.pixel = parts["pixel"]
        self.attributes = tuple(attributes)
        for name in self.attributes:
            setattr(self, name, parts[name])
        self.report = _json.loads(parts["report"])
        self._not_finite = parts["not_finite"]  # the command's words for them; empty when there are none
        self._pixels = parts["pixels"]
        self._scan = scan  # the scan and whether its log was written: never written over
        self._logged = logged

    def __len__(self):
        return len(self.line)

    def __repr__(self):
        extra = "".join(", " + a for a in self.attributes)
        return f"Cloud({len(self)} points, xyz, rgb, line, pixel{extra})"

    def write(self, path, *, crs=None, las_version=None, force=False):
        """Writes the cloud as the command does, in the format of path's extension
        (.ply, .csv or .las), with the cloud's attributes. crs declares the points'
        coordinate system, a definition PROJ understands ("EPSG:32632", a PROJ string,
        WKT), as ``--crs``: LAS records it (1.4 as WKT, 1.2 as GeoTIFF keys of its EPSG
        code), PLY as a comment; CSV cannot hold one. las_version, "1.4" (the default) or
        "1.2" for readers that stop at 1.2 or 1.3, as ``--las-version``. An existing file
        is kept unless force is true. The scan the cloud came from, its sensor
        configuration and its processing log are never written over."""
        self._write(path, crs, las_version, force, False)

    def _write(self, path, crs, las_version, force, default_name):
        # default_name: a name the user did not give, written only as a regular file, as
        # the command writes its default name.
        force = _flag("force", force)
        _text("crs", crs)
        _text("las_version", las_version)
        target = _path(path)
        if self._scan is not None:
            _qkworld.check_run_files([(self._scan, self._logged)], [(target, "the output")])
        figures = {name: getattr(self, name) for name in ("sigma_h", "sigma_v", "tpu") if hasattr(self, name)}
        _qkworld.write(target, self.xyz, self.rgb, self.line, getattr(self, "time", None),
                       getattr(self, "error", None), figures, list(self.attributes), self._pixels, crs, las_version,
                       force,
                       default_name)


def _text(keyword, value):
    """A keyword given as a str or None."""
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{keyword} must be a str, not {type(value).__name__}")
    return value


def _attribute_list(attributes):
    if isinstance(attributes, str):
        attributes = attributes.split(",")
    return [str(a) for a in attributes]


def _max_error(value):
    """max_error as a number of metres (int or float, not bool), None as it is."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"max_error must be a number of metres, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        return float("inf")  # refused as not finite


def _refusal(report, not_finite, above_max_error, strict, outcome):
    """Why the points of a run are not to be used, outcome after it ("1 warning with
    strict=True: OUTCOME", with the warnings on the lines after), or None: with strict
    any warning of the report and points not finite (not_finite, the words for them),
    and points above max_error (above_max_error, the words for them)."""
    if strict:
        texts = [p["text"] for p in report["problems"]]
        if not_finite:
            texts.append(not_finite)
        if texts:
            warnings = "".join("\nqkworld: warning: " + t for t in texts)
            return f"{len(texts)} warning{'' if len(texts) == 1 else 's'} with strict=True: {outcome}{warnings}"
    if above_max_error:
        return f"{above_max_error}: {outcome}"
    return None


_ACCURACY_KEYS = ("position", "heading", "latency", "range", "lever")


def _accuracy_text(accuracy):
    """The statement as the command's --accuracy takes it ("position=0.02/0.03,heading=0.1");
    empty for None. position and range take a number or a pair (H, V), (M, PPM)."""
    if accuracy is None:
        return ""
    if not isinstance(accuracy, dict):
        raise TypeError(f"accuracy must be a dict, not {type(accuracy).__name__}")
    parts = []
    for key, value in accuracy.items():
        if key not in _ACCURACY_KEYS:
            raise Error(f"accuracy: {key!r} is no accuracy ({', '.join(_ACCURACY_KEYS)})")
        pair = key in ("position", "range") and isinstance(value, (tuple, list))
        values = list(value) if pair else [value]
        if pair and len(values) != 2:
            raise Error(f"accuracy: {key} takes a number or a pair, not {value!r}")
        for v in values:
            if isinstance(v, bool) or not isinstance(v, (int, float)):
                raise TypeError(f"accuracy: {key} must be a number, not {v!r}")
        parts.append(key + "=" + ("/" if key == "position" else "+").join(repr(float(v)) for v in values))
    if not parts:
        raise Error("accuracy: the statement is empty")
    return ",".join(parts)


def _transformed(scan, interpolate, attributes, log, max_error=None, accuracy=None):
    attributes = _attribute_list(attributes)
    name = _path(scan)
    _qkworld.check_run_files([(name, log)], [])
    raw = _qkworld.transform(name, interpolate, attributes, log, _max_error(max_error), _accuracy_text(accuracy))
    # A log refused or cut short is said, as the command says it; the points are whole.
    log_warning = raw.pop("log_warning", "")
    if log_warning:
        _warnings.warn(log_warning, RuntimeWarning, stacklevel=3)
    return Cloud(raw, attributes, _spelled_from_here(name), log)


def _spelled_from_here(name):
    """name as the same file also after the working directory changes: the files a cloud
    never writes over are known by it when write comes, maybe after os.chdir."""
    try:
        return _os.path.join(_os.getcwdb(), name)
    except OSError:  # no working directory left: a relative name names nothing any more
        return name


def _judged(cloud, scan, strict, outcome):
    """cloud, after the verdict of strict and max_error: a refusal raises qkworld.Error
    saying outcome; otherwise points that are not finite give a NotFiniteWarning."""
    refusal = _refusal(cloud.report, cloud._not_finite, cloud._above_max_error, strict, outcome)
    if refusal is not None:
        raise Error(refusal)
    if not strict:
        _warn_not_finite(scan, cloud._not_finite, "the cloud holds them as they are, and a LAS file cannot", 4)
    return cloud


def _warn_not_finite(scan, not_finite, what, stacklevel):
    """A NotFiniteWarning of not_finite, the words for the points of scan that are not
    finite, saying what became of them; none without such points."""
    if not_finite:
        _warnings.warn(f"{_os.fsdecode(_path(scan))}: {not_finite}: {what}", NotFiniteWarning, stacklevel=stacklevel)


def transform(scan, *, interpolate=False, attributes=(), log=True, strict=False, max_error=None, accuracy=None):
    """Every point of scan corrected by the library, as a Cloud.

    interpolate: poses interpolated between the samples instead of the nearest one;
    attributes: "time", "error" or both, in the order given (a sequence, or "time,error"
    as the command's --attributes takes it); with accuracy also "sigma_h", "sigma_v"
    and "tpu" (float32, m);
    accuracy: the sensors' 1-sigma accuracy as the command's --accuracy states it,
    {"position": (H, V), "heading": DEG, "latency": S, "range": M or (M, PPM),
    "lever": M}, any of them; a value that is no number of 0 or more raises
    qkworld.Error;
    log: write the processing log beside the scan;
    strict: raise qkworld.Error when the report has a warning or a point is not finite,
    as --strict exits 1; without it such points give a qkworld.NotFiniteWarning;
    max_error: metres; raise qkworld.Error when a point's estimated error is above it or
    unknown, as --max-error exits 1 (the report's "max_error" gives the points and lines).
    The scan is read without the GIL, so threads transform scans in parallel; on the
    main thread Ctrl-C stops it with KeyboardInterrupt.
    """
    interpolate, log, strict = _flag("interpolate", interpolate), _flag("log", log), _flag("strict", strict)
    cloud = _transformed(scan, interpolate, attributes, log, max_error, accuracy)
    return _judged(cloud, scan, strict, "the cloud is not to be used")


def sensors(scan):
    """What the library made of the sensor configuration beside scan, with the coverage
    from the lines' times: the dict ``qkworld sensors SCAN --format json`` prints."""
    return _json.loads(_qkworld.sensors(_path(scan)))


def geo2utm(lat, lon, lon0, ellipsoid="WGS84"):
    """Easting and northing in metres of latitude and longitude (degrees) on the
    central meridian lon0, broadcast as numpy broadcasts; scalars give floats.
    ellipsoid: "WGS84" or "GRS80". As qkworld utm, a longitude is taken the short way
    round to lon0, and a point out of range or more than 10 degrees from lon0 raises
    qkworld.Error; NaN gives NaN."""
    if ellipsoid not in _ELLIPSOIDS:
        raise Error(f"ellipsoid {ellipsoid!r} is neither 'WGS84' nor 'GRS80'")
    try:
        arrays = _np.broadcast_arrays(*(_np.asarray(v, dtype=_np.float64) for v in (lat, lon, lon0)))
    except ValueError as e:
        raise Error(f"geo2utm: {e}") from None
    shape = arrays[0].shape
    easting, northing = _qkworld.geo2utm(*(_np.ascontiguousarray(a).ravel() for a in arrays), _ELLIPSOIDS[ellipsoid])
    if shape == ():
        return float(easting[0]), float(northing[0])
    return easting.reshape(shape), northing.reshape(shape)


def read_pps(path):
    """The pulses of a PPS file as a structured array with the fields index (int32),
    time (s), latitude, longitude and extra; a file without a pulse gives none.
    "-" is the file of that name, not standard input."""
    return _qkworld.read_pps(_path(path))


def simulate(directory, **options):
    """Writes a synthetic scan into directory as ``qkworld simulate`` does, with its
    options as keywords of the same defaults (line_rate=50 for --line-rate 50,
    force=True for --force). Python draws no progress bar; the command's summary goes
    to sys.stderr unless quiet is true. A keyword of no option raises TypeError, a value of the wrong type TypeError, and
    a value the command refuses qkworld.Error in its words. Returns the path of the
    scan file."""
    scan, summary = _qkworld.simulate(_path(directory), options)
    if summary:
        print(_os.fsdecode(summary), file=_sys.stderr)
    return _os.fsdecode(scan)
