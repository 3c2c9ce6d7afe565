#!/usr/bin/env bash
# Applies one small change to a source file, rebuilds, runs the tests and says which
# failed: a change that alters behaviour and fails no test marks a gap in the tests.
# The file is restored afterwards, whatever happens. Not run by CI.
#   tools/mutate.sh BUILD FILE OLD NEW [CTEST_REGEX]
# OLD must occur exactly once in FILE (plain text, not a pattern). With MUTATE_PYTEST=1
# the Python tests run as well.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 BUILD FILE OLD NEW [CTEST_REGEX]" >&2; exit 2; }
build=$(realpath "$1") file=$2 old=$3 new=$4 regex=${5:-}
count=$(OLD="$old" python3 -c 'import os,sys; print(open(sys.argv[1]).read().count(os.environ["OLD"]))' "$file")
[ "$count" = 1 ] || { echo "mutate: \"$old\" occurs $count times in $file, not once" >&2; exit 2; }
backup=$(mktemp)
cp -p "$file" "$backup"
restore() { cp "$backup" "$file"; rm -f "$backup"; touch "$file"; }
trap restore EXIT
OLD="$old" NEW="$new" python3 -c '
import os, sys
p = sys.argv[1]
s = open(p).read()
open(p, "w").write(s.replace(os.environ["OLD"], os.environ["NEW"], 1))' "$file"
echo "mutate: $file: $old  ->  $new"
if ! cmake --build "$build" -j 8 >/tmp/mutate.build.$$ 2>&1; then
    echo "mutate: KILLED by the build"; grep -m3 "error" /tmp/mutate.build.$$ || true
    rm -f /tmp/mutate.build.$$; exit 0
fi
rm -f /tmp/mutate.build.$$
log=$(mktemp)
ctest --test-dir "$build" -j 12 --timeout 300 ${regex:+-R "$regex"} >"$log" 2>&1 || true
failed=$(grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)' "$log" | sed -e 's/^ *[0-9]* - //' -e 's/  # GetParam() = .* (/ (/' || true)
if [ "${MUTATE_PYTEST:-0}" = 1 ]; then
    root=$(cd "$(dirname "$0")/.." && pwd)
    status=0
    PYTHONPATH="$build/python" QKWORLD_BUILD="$build" /usr/bin/python3 -m pytest -q "$root/tests/python" >"$log" 2>&1 ||
        status=$?
    py=$(grep -E '^FAILED ' "$log" | sed 's/^FAILED /pytest: /' || true)
    # Ended by the hang guard (conftest's), which leaves no summary: the traceback says where.
    if [ -z "$py" ] && [ "$status" != 0 ]; then
        py="pytest: exit $status, $(grep -m1 -Eo 'File "[^"]*tests/python/[^"]*", line [0-9]+ in [a-z_]+' "$log" || echo 'no summary')"
    fi
    [ -n "$py" ] && failed="$failed${failed:+$'\n'}$py"
fi
if [ -n "$failed" ]; then
    echo "mutate: KILLED by:"; echo "$failed" | head -5 | sed 's/^/  /'
else
    echo "mutate: SURVIVED ($(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" || echo 'no summary'))"
fi
rm -f "$log"
