#!/usr/bin/env bash
# Runs a command with the wall clock of it and of every process it starts moved to
# DATE, through the clock shift that BUILD_FOLDER's tests build; the clock runs on
# from there, and the monotonic clock stays real.
# Usage: scripts/at_date.sh BUILD_FOLDER 'YYYY-MM-DD HH:MM:SS' COMMAND [ARGUMENT...]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BUILD_FOLDER 'YYYY-MM-DD HH:MM:SS' COMMAND [ARGUMENT...]" >&2; exit 2; }
build=$1 date=$2
shift 2
shift_library=$(realpath "$build/tests/libclock_shift.so")
offset=$(($(date -d "$date" +%s) - $(date +%s)))
LD_PRELOAD="$shift_library${LD_PRELOAD:+:$LD_PRELOAD}" TENSIMAR_CLOCK_OFFSET=$offset exec "$@"
