"""The layers' check: the tree as it stands passes, and each kind of breach fails it."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "cmake" / "layers.py"


def check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, timeout=60)


def test_the_tree_keeps_its_layers():
    r = check(ROOT)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("path, text, said", [
    ("common/Up.h", '#include "world/DynamicWorld.h"\n', 'common/ includes "world/DynamicWorld.h" of world/'),
    ("sensors/Up.cpp", '#include "sensors/config/ConfigReader.h"\n', "of sensors/config/"),
    ("formats/Up.cpp", '#include "pipeline/ScanOpen.h"\n', "of pipeline/"),
    ("python/up.cpp", '#include "cli/Usage.h"\n', "of cli/"),
    ("pipeline/Parse.cpp", "#include <CLI/CLI.hpp>\n", "the command-line parser"),
    ("report/Kind.cpp", "bool timed(const B& b) { return typeid(b) == typeid(T); }\n", "typeid outside sensors/"),
    ("report/Member.cpp", "void DynamicWorld::setReport(bool on) {}\n", "member of DynamicWorld outside world/"),
])
def test_a_breach_fails_the_check(tmp_path, path, text, said):
    tree = tmp_path / "tree"
    shutil.copytree(ROOT, tree, ignore=shutil.ignore_patterns("build*", "node_modules", ".git", "tests", "bench", "fuzz"))
    (tree / path).parent.mkdir(parents=True, exist_ok=True)
    (tree / path).write_text(text)
    r = check(tree)
    assert r.returncode == 1
    assert said in r.stderr and path in r.stderr, r.stderr
