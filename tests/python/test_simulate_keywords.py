"""simulate's keywords against the command's options: the same files, the same refusals."""

import filecmp
import math
import re

import pytest

import qkworld
from conftest import cli_error, run_cli


def as_keywords(text):
    """The command's message with its option names as simulate's keywords (--line-rate: line_rate)."""
    return re.sub(r"--([a-z][a-z-]*)", lambda m: m.group(1).replace("-", "_"), text)


def as_options(keywords):
    args = []
    for key, value in keywords.items():
        args += ["--" + key.replace("_", "-"), str(value)]
    return args


@pytest.mark.parametrize("keywords", [
    pytest.param({"duration": 0.3}, id="defaults"),
    pytest.param({"duration": 0.4, "points": 12, "model": "encoder", "fault": "gap", "seed": 7, "angle_units": "rad",
                  "units": "cm", "noise": 0, "sensor_rate": 5, "speed": 3, "curvature": -0.01, "line_rate": 60},
                 id="every setting"),
    pytest.param({"duration": 0.3, "points": 8, "seed": 2**64 - 1, "fault": "clock", "path": "arc"}, id="largest seed"),
    pytest.param({"duration": 0.5, "points": 8, "position_sigma": 0.02, "heading_sigma": 0.1, "latency": 0.003},
                 id="sensor errors"),
])
def test_the_files_are_the_commands(tmp_path, keywords):
    ours = tmp_path / "ours"
    qkworld.simulate(ours, **keywords)
    run_cli("simulate", tmp_path / "theirs", "-q", *as_options(keywords))
    names = sorted(p.name for p in (tmp_path / "theirs").iterdir())
    assert sorted(p.name for p in ours.iterdir()) == names
    assert filecmp.cmpfiles(ours, tmp_path / "theirs", names, shallow=False)[0] == names


@pytest.mark.parametrize("keywords", [
    pytest.param({"speed": 500}, id="speed above"),
    pytest.param({"speed": 1e-7}, id="speed below"),
    pytest.param({"curvature": -2}, id="curvature"),
    pytest.param({"line_rate": 5000}, id="line rate"),
    pytest.param({"sensor_rate": 0}, id="sensor rate"),
    pytest.param({"noise": 1.5}, id="noise"),
    pytest.param({"duration": 0}, id="duration"),
    pytest.param({"points": 1}, id="points below"),
    pytest.param({"points": 100001}, id="points above"),
    pytest.param({"path": "zz"}, id="path"),
    pytest.param({"units": "km"}, id="units"),
    pytest.param({"angle_units": "grad"}, id="angle units"),
    pytest.param({"model": "other"}, id="model"),
    pytest.param({"fault": "x"}, id="fault"),
    pytest.param({"seed": -1}, id="negative seed"),
    pytest.param({"seed": 2**64}, id="seed beyond 64 bits"),
    pytest.param({"noise": math.nan}, id="noise not a number"),
    pytest.param({"speed": math.inf}, id="speed infinite"),
    pytest.param({"duration": 0.01, "line_rate": 100}, id="fewer than two lines"),
    pytest.param({"curvature": 0.5, "speed": 10, "duration": 10}, id="turns too far"),
])
def test_refusals_are_the_commands_in_keywords(tmp_path, keywords):
    expected = as_keywords(cli_error("simulate", tmp_path / "theirs", "-q", *as_options(keywords)))
    with pytest.raises(qkworld.Error) as e:
        qkworld.simulate(tmp_path / "ours", **keywords)
    assert str(e.value) == expected
    assert not (tmp_path / "ours").exists()


@pytest.mark.parametrize("keywords, said", [
    ({"no_such_option": 1}, "unexpected keyword argument 'no_such_option'"),
    ({"line-rate": 50}, "unexpected keyword argument 'line-rate'"),
    ({"dir": "x"}, "unexpected keyword argument 'dir'"),
    ({"speed": "5"}, "speed must be a number, not str"),
    ({"speed": True}, "speed must be a number, not bool"),
    ({"points": 2.5}, r"points must be a whole number \(int\), not float"),
    ({"points": True}, r"points must be a whole number \(int\), not bool"),
    ({"seed": 1.0}, r"seed must be a whole number \(int\), not float"),
    ({"path": 1}, "path must be a str, not int"),
    ({"force": "yes"}, "force must be True or False, not 'yes'"),
    ({"quiet": 0}, "quiet must be True or False, not 0"),
])
def test_a_keyword_of_no_option_or_of_the_wrong_type_is_a_type_error(tmp_path, keywords, said):
    with pytest.raises(TypeError, match=said):
        qkworld.simulate(tmp_path / "ours", **{"duration": 0.2, "points": 5, **keywords})
    assert not (tmp_path / "ours").exists()
