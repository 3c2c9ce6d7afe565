#!/usr/bin/env bash
# Builds the fuzz targets and runs each of them for SECONDS, all in parallel, on its
# seed corpus; prints executions and coverage per target.
# usage: fuzz/run.sh SECONDS [RUN_NAME [TARGET...]]
#   RUN_NAME picks the working directory under build-fuzz (default "run"); TARGETs
#   (such as fuzz_chain) pick some of the targets, all by default.
set -euo pipefail
SECS=${1:-60}
NAME=${2:-run}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QKWORLD_FUZZ_BUILD:-$ROOT/build-fuzz}
WORK=$BUILD/$NAME
TARGETS=(fuzz_scan fuzz_sensors fuzz_pps fuzz_chain fuzz_xml_nesting fuzz_plain_read)
[ $# -gt 2 ] && TARGETS=("${@:3}")
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQKWORLD_BUILD_FUZZ=ON -DQKWORLD_BUILD_TESTS=OFF -DQKWORLD_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all -j "$JOBS" >/dev/null

mkdir -p "$WORK/logs"
pids=()
for t in "${TARGETS[@]}"; do
    seeds=${t#fuzz_}
    [ "$t" = fuzz_xml_nesting ] && seeds=sensors  # the same kind of input
    [ "$t" = fuzz_plain_read ] && seeds=sensors
    mkdir -p "$WORK/corpus/$t" "$WORK/artifacts/$t"
    # New inputs go to the working corpus; the seeds in the repository stay as they are.
    # Inputs up to 1 MiB, not only libFuzzer's 4 KiB default, reach the size-dependent paths.
    "$BUILD/fuzz/$t" -max_total_time="$SECS" -max_len=1048576 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$WORK/artifacts/$t/" "$WORK/corpus/$t" "$ROOT/fuzz/corpus/$seeds" \
        >"$WORK/logs/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!TARGETS[@]}"; do
    t=${TARGETS[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    log=$WORK/logs/$t.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n1 || true)
    if [ "$rc" -eq 0 ]; then result=clean; else result="FAILED (exit $rc, see $log)"; status=1; fi
    printf '%-17s %6ss  executions %-10s %s  %s\n' "$t" "$SECS" "${execs:-?}" "${cov:-cov: ?}" "$result"
done
exit $status
