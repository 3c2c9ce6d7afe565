#!/usr/bin/env bash
# ./run demo on a fresh Debian machine without npm: PATH holds every program of this
# one but npm and npx, and apt-get, dpkg-query and id are stand-ins: no package counts
# as installed, and apt-get only records what it was asked for. The demo must complete,
# ask for no npm (only the tests' readers need it), and show no compiler lines.
# usage: run_setup_test.sh SOURCE_DIR
set -euo pipefail
ROOT=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
IFS=: read -ra dirs <<<"$PATH"
for d in "${dirs[@]}"; do
    [ -d "$d" ] || continue
    for f in "$d"/*; do
        n=${f##*/}
        case "$n" in npm | npx | apt-get | dpkg-query | id) continue ;; esac
        if [ -x "$f" ] && [ ! -e "$tmp/bin/$n" ]; then ln -s "$f" "$tmp/bin/$n"; fi
    done
done
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$tmp" >"$tmp/bin/apt-get"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho 0\n' >"$tmp/bin/id"
chmod +x "$tmp/bin/apt-get" "$tmp/bin/dpkg-query" "$tmp/bin/id"

fail() { echo "FAIL: $*" >&2; cat "$tmp/out" >&2 || true; exit 1; }
if PATH="$tmp/bin" command -v npm >/dev/null; then fail "npm is still on the PATH"; fi
PATH="$tmp/bin" "$ROOT/run" demo "$tmp/demo" >"$tmp/out" 2>&1 || fail "./run demo exited $?"
[ -s "$tmp/demo/demo.png" ] || fail "the demo wrote no picture"
grep -q "install" "$tmp/apt.log" || fail "apt-get was not asked for the missing packages"
grep -q " cmake" "$tmp/apt.log" || fail "apt-get was not asked for cmake: $(cat "$tmp/apt.log")"
if grep -Eqw "npm|nodejs" "$tmp/apt.log"; then fail "the demo asked for Node.js: $(cat "$tmp/apt.log")"; fi
if grep -Eq "Building CXX|Linking CXX|\[ *[0-9]+%\]" "$tmp/out"; then fail "the build's lines were shown"; fi
echo "run demo: completed; apt-get asked for: $(grep install "$tmp/apt.log")"
