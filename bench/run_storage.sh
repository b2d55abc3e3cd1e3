#!/usr/bin/env bash
# The storage benchmark and its peers in one run: appending 100 000 readings to a new
# dBase IV table (exclusive and shared) and reading them all back, with the engine
# (bench/storage_bench.cpp), shapelib's C library (bench/peers/shapelib_bench.cpp)
# and python3-dbf (bench/peers/pydbf_bench.py). Prints the times and how many times
# slower (> 1) or faster (< 1) the engine is than each peer.
# Usage: bench/run_storage.sh [BUILD_DIR]    (default build/bench, an optimised build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTENSIMAR_GUI=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target storage_bench >/dev/null
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

"$build/bench/storage_bench" --benchmark_format=json >"$results/engine.json"
if cmake --build "$build" --target shapelib_bench >/dev/null 2>&1; then
  "$build/bench/shapelib_bench" --benchmark_format=json >"$results/shapelib.json"
else
  echo "shapelib_bench not built (libshp-dev missing): shapelib left out" >&2
fi
if /usr/bin/python3 -c 'import dbf' 2>/dev/null; then
  /usr/bin/python3 bench/peers/pydbf_bench.py >"$results/pydbf.txt"
else
  echo "python3-dbf missing: left out" >&2
fi

/usr/bin/python3 - "$results" <<'PY'
import json, os, sys

folder = sys.argv[1]
seconds = {}  # (program, work) -> seconds for 100 000 records
for name, program in (('engine.json', None), ('shapelib.json', 'shapelib')):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        continue
    for run in json.load(open(path))['benchmarks']:
        label = run['name']
        work = 'read' if 'Read' in label else 'append'
        who = program or ('engine, shared' if 'Shared' in label else 'engine, exclusive')
        if work == 'read' and program is None:
            who = 'engine'
        scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9, 's': 1}[run['time_unit']]
        seconds[(who, work)] = run['real_time'] * scale
path = os.path.join(folder, 'pydbf.txt')
if os.path.exists(path):
    for line in open(path):
        name, value = line.split()
        seconds[('python3-dbf', 'read' if 'read' in name else 'append')] = float(value)

print('%-20s %16s %16s' % ('100 000 readings', 'append (s)', 'read all (s)'))
for who in ('engine, exclusive', 'engine, shared', 'engine', 'shapelib', 'python3-dbf'):
    append = seconds.get((who, 'append'))
    read = seconds.get((who, 'read'))
    if append is None and read is None:
        continue
    cell = lambda value: '%16.4f' % value if value is not None else '%16s' % '-'
    print('%-20s %s %s' % (who, cell(append), cell(read)))
print()
print('engine / peer (below 1: the engine is faster)')
for peer in ('shapelib', 'python3-dbf'):
    if (peer, 'append') not in seconds:
        continue
    print('  %-12s append exclusive %.2f, append shared %.2f, read all %.2f' % (
        peer,
        seconds[('engine, exclusive', 'append')] / seconds[(peer, 'append')],
        seconds[('engine, shared', 'append')] / seconds[(peer, 'append')],
        seconds[('engine', 'read')] / seconds[(peer, 'read')]))
PY
