#!/usr/bin/env bash
# Runs the benchmark program of BUILD_DIR and prints its table of figures.
# usage: bench/run.sh BUILD_DIR [--quick] [size options] [--benchmark_... options]
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [options]}
shift
bin="$build/bin/qkworld_bench"
if [ ! -x "$bin" ]; then
    echo "bench/run.sh: $bin not built" >&2
    exit 1
fi
exec "$bin" --cli "$build/bin/qkworld" "$@"
