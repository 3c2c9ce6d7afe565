#!/usr/bin/env python3
"""Checks the layers' rules over the source tree and fails on the first breach.

Each folder is a layer and may include only from the layers listed for it, so an
include that runs upward is an error. Beside that: only the command parses command
lines, only the sensors tell one sync source or sample kind from another by its type, and only
the world defines DynamicWorld's members.

usage: layers.py ROOT [STAMP]   (STAMP is touched when every rule holds)
"""
import os
import re
import sys

LIBRARY = ["host", "common", "output", "sensors", "sensors/config", "report", "world", "gps", "sync", "encoder"]
TOOLS = LIBRARY + ["standin", "formats", "pipeline", "sim"]

# What each layer may include, itself aside.
ALLOWED = {
    "host": [],
    "standin": ["host"],
    "common": ["host"],
    "output": ["common"],
    "sensors": ["common", "host"],
    "sensors/config": ["common", "host", "sensors"],
    "report": ["common", "host", "sensors", "sensors/config"],
    "world": ["common", "host", "output", "sensors", "sensors/config", "report"],
    "gps": ["common"],
    "sync": ["common", "host", "output", "gps"],
    "encoder": ["common", "host", "output"],
    "formats": LIBRARY + ["standin"],
    "pipeline": LIBRARY + ["standin", "formats"],
    "sim": ["common", "host", "output", "standin", "formats"],
    "cli": TOOLS,
    "python": TOOLS,
}
# The umbrella header gathers the external interface of every layer.
UMBRELLA = "common/qkworld.h"
LAYERS = sorted(ALLOWED, key=len, reverse=True)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
TYPEID = re.compile(r"\btypeid\s*\(")
# An object asking whether it is of a class (a subclass's world) is no kind dispatch.
OWN_CLASS = re.compile(r"\btypeid\s*\(\s*\*\s*this\s*\)\s*[!=]=\s*typeid\s*\(\s*\w+\s*\)")
MEMBER = re.compile(r"^[A-Za-z_][^;(]*\bDynamicWorld::~?\w+\s*\(", re.M)


def layer_of(path):
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def breaches(root):
    for top, dirs, files in os.walk(root):
        rel_top = os.path.relpath(top, root)
        dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "node_modules"]
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.normpath(os.path.join(rel_top, name))
            layer = layer_of(rel)
            if layer is None:
                continue
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                target = m.group(2)
                if m.group(1) == "<":
                    if target.startswith("CLI/") and layer != "cli":
                        yield f"{rel}:{line}: includes the command-line parser <{target}> (only cli/ parses command lines)"
                    continue
                used = layer_of(target)
                if used is None or used == layer or rel == UMBRELLA:
                    continue
                if used not in ALLOWED[layer]:
                    yield f"{rel}:{line}: {layer}/ includes \"{target}\" of {used}/, which it may not use"
            typeid = TYPEID.search(OWN_CLASS.sub("", text))
            if layer not in ("sensors", "standin") and typeid:
                line = text.count("\n", 0, typeid.start()) + 1
                yield f"{rel}:{line}: typeid outside sensors/ (ask the container for its sync source's kind)"
            if layer != "world":
                for m in MEMBER.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    yield f"{rel}:{line}: defines a member of DynamicWorld outside world/"


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = list(breaches(sys.argv[1]))
    for b in found:
        print(f"layers: {b}", file=sys.stderr)
    if found:
        return 1
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
