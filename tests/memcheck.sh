#!/usr/bin/env bash
# Runs the end-to-end test executables of BUILD_DIR under valgrind, the qkworld commands
# they start included; fails on any leak or invalid access.
# usage: tests/memcheck.sh BUILD_DIR [--all]
set -euo pipefail
BUILD=${1:?usage: tests/memcheck.sh BUILD_DIR [--all]}
ALL=${2:-}
BIN=$BUILD/bin
[ -d "$BIN" ] || { echo "memcheck: no $BIN; build first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

tests=()
for exe in "$BIN"/*_test; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe")
    # It replaces the global operator new and delete to count allocations; valgrind
    # replaces them too, so it cannot run under valgrind.
    [ "$name" = world_alloc_test ] && continue
    if [ "$ALL" = "--all" ]; then
        tests+=("$exe")
    else
        case "$name" in
            world_* | sensors_* | cli_* | simulate_* | badinput_*) tests+=("$exe") ;;
        esac
    fi
done
[ ${#tests[@]} -gt 0 ] || { echo "memcheck: no test executables in $BIN" >&2; exit 2; }

LOGS=$BUILD/memcheck
rm -rf "$LOGS"
mkdir -p "$LOGS"
# glibc's AVX2 wmemcmp reads whole 32-byte words, past the end of a string's block but
# never past its page; valgrind does not replace it and reports the read.
SUPP=$LOGS/glibc.supp
cat >"$SUPP" <<'SUPPRESSIONS'
{
   glibc-wmemcmp-avx2-word-reads
   Memcheck:Addr32
   fun:__wmemcmp_avx2_movbe
}
{
   glibc-wmemcmp-avx2-word-reads-16
   Memcheck:Addr16
   fun:__wmemcmp_avx2_movbe
}
SUPPRESSIONS
JOBS=$(nproc 2>/dev/null || echo 2)

run_one() {  # EXE: one valgrind run, one log per process (the commands it starts have their own)
    local exe=$1 name
    name=$(basename "$exe")
    # Children that are not ours (shells, system tools) run without valgrind.
    if valgrind -q --suppressions="$SUPP" --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
        --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*,/usr/sbin/*' \
        --log-file="$LOGS/$name.%p.log" "$exe" --gtest_brief=1 >"$LOGS/$name.out" 2>&1; then
        echo "memcheck: $name clean"
    else
        echo "memcheck: $name FAILED (logs: $LOGS/$name.*)"
        return 1
    fi
}
export -f run_one
export LOGS SUPP

status=0
printf '%s\n' "${tests[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {} || status=1
# A child that found errors exits with 99 inside the test, which the test may not show; the
# logs tell: any non-empty valgrind log is a finding.
for log in "$LOGS"/*.log; do
    [ -s "$log" ] || continue
    echo "memcheck: findings in $log" >&2
    status=1
done
[ $status -eq 0 ] && echo "memcheck: ${#tests[@]} test executables clean"
exit $status
