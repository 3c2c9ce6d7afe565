#!/usr/bin/env bash
# The shared library exports exactly its external interface: compares its dynamic
# symbols with the list in tests/exports.expected.
set -euo pipefail
lib=$1 expected=$2
actual=$(nm -DC --defined-only "$lib" | awk '{$1=""; $2=""; sub(/^ +/, ""); print}' | sort -u)
if ! diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
    echo "exports of $lib differ from $expected (< expected, > actual)" >&2
    exit 1
fi
echo "exports: $(printf '%s\n' "$actual" | wc -l) symbols, as expected"
