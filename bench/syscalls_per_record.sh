#!/usr/bin/env bash
# System calls per record of the engine's whole-process workloads on 100 000 readings
# (the append, import and dump rows of bench/run_peers.sh), counted by strace -f -c:
# all the calls over the records, then the calls made most often.
# Usage: bench/syscalls_per_record.sh [BUILD_DIR]   (default build/bench)
# NO_BUILD=1 counts the programs already built in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/peers/common.sh
build=$(realpath -m "${1:-build/bench}")
records=100000

build_bench "$build" engine_work dbftool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prepare_readings "$build" "$work"

# count LABEL COMMAND...: runs COMMAND under strace and prints its line.
count() {
  local label=$1
  shift
  strace -f -c -S calls -o "$work/counts" "$@" >/dev/null
  awk -v label="$label" -v records=$records '
    $1 ~ /^[0-9.]+$/ && $NF != "total" && top < 4 { calls = calls "  " $NF " " $4; ++top }
    $NF == "total" { total = $4 }
    END { printf "%-20s %8d %9.3f  %s\n", label, total, total / records, calls }' "$work/counts"
}

printf '%-20s %8s %9s  %s\n' "$records readings" calls 'a record' 'the most frequent'

rm -f "$work/a.dbf"
count 'append, exclusive' "$build/bench/engine_work" append "$work/a.dbf" $records exclusive
rm -f "$work/a.dbf"
count 'append, shared' "$build/bench/engine_work" append "$work/a.dbf" $records shared
cp "$work/empty.dbf" "$work/import.dbf"
count 'import of the CSV' "$build/tools/dbftool" import "$work/import.dbf" "$work/readings.csv"
count 'dump to CSV' "$build/tools/dbftool" dump "$work/readings.dbf"
