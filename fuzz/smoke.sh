#!/usr/bin/env bash
# Short fuzz run of every target on its seed corpus (default 10 s each, in parallel).
set -euo pipefail
exec "$(dirname "$0")/run.sh" "${1:-10}" smoke
