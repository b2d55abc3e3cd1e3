#!/usr/bin/env bash
# The engine against the independent dBase tools, on the same readings data (PAS,
# PAD, POULS N(3,0), DATE D, HEURE C(8); 100 000 records, 1 000 000 for the filter,
# an empty table and 100 records for the start-up of a command), in one interleaved
# run: every round runs every tool of every workload once, so a busy machine slows
# them all alike. Each cell is the median of the whole-process times; the ratio is
# the best peer's time over the engine's (over 1: ours is faster).
# Key searches are timed inside index_bench (Google Benchmark), per search.
# Usage: bench/run_peers.sh [--markdown] [BUILD_DIR] [ROUNDS]
#   (default build/bench, 5 rounds; --markdown prints the table of the README)
# NO_BUILD=1 times the programs already built in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/peers/common.sh
markdown=0
arguments=()
for argument in "$@"; do
  if [ "$argument" = --markdown ]; then markdown=1; else arguments+=("$argument"); fi
done
build=$(realpath -m "${arguments[0]:-build/bench}")
rounds=${arguments[1]:-5}

build_bench "$build" engine_work dbftool index_bench
if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake --build "$build" --parallel 4 --target shapelib_work >/dev/null 2>&1 ||
    echo "shapelib_work not built (libshp-dev missing): shapelib left out" >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
prepare_readings "$build" "$work"
"$build/bench/index_bench" --benchmark_filter=Seek --benchmark_format=json \
  >"$work/search.json" 2>/dev/null

/usr/bin/python3 - "$build" "$work" "$rounds" "$markdown" "$load_before" <<'PY'
import json, os, shutil, statistics, subprocess, sys, textwrap, time

build, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
markdown, load_before = sys.argv[4] == '1', sys.argv[5]
peers = os.path.join(os.getcwd(), 'bench', 'peers')
engine = os.path.join(build, 'bench', 'engine_work')
shapelib = os.path.join(build, 'bench', 'shapelib_work')
dbftool = os.path.join(build, 'tools', 'dbftool')
python = ['/usr/bin/python3', os.path.join(peers, 'pydbf_work.py')]
perl = ['perl', os.path.join(peers, 'xbase_work.pl')]
T = lambda name: os.path.join(work, name)
have = lambda program: shutil.which(program) is not None
dbf_ok = subprocess.run(['/usr/bin/python3', '-c', 'import dbf'], capture_output=True).returncode == 0
xbase_ok = subprocess.run(['perl', '-MXBase', '-e', '1'], capture_output=True).returncode == 0

def quiet(command, **options):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)

def fresh_import_table():
    shutil.copyfile(T('empty.dbf'), T('import.dbf'))

def clean(*names):
    def remove():
        for name in names:
            for extension in ('.dbf', '.mdx', '.shp', '.shx', '.prj', '.cpg', '.csv'):
                path = T(name + extension)
                if os.path.exists(path):
                    os.remove(path)
    return remove

mdx = 'DTOS(DATE)+HEURE'
filter_expr = 'PAS > 140 AND POULS < 100'
# workload -> [(tool, command, preparation or None, is_ours)]
workloads = [
    ('create + append, exclusive', [
        ('ours', [engine, 'append', T('a.dbf'), '100000', 'exclusive'], clean('a'), True),
        ('shapelib', [shapelib, 'append', T('a.dbf'), '100000'], clean('a'), False),
        ('python3-dbf', python + ['append', T('a.dbf'), '100000'], clean('a'), False),
        ('Perl XBase', perl + ['append', T('a.dbf'), '100000'], clean('a'), False)]),
    ('create + append, shared', [
        ('ours', [engine, 'append', T('a.dbf'), '100000', 'shared'], clean('a'), True)]),
    ('append, MDX tag ' + mdx + ', exclusive', [
        ('ours', [engine, 'append', T('a.dbf'), '100000', 'exclusive', mdx], clean('a'), True)]),
    ('append, MDX tag ' + mdx + ', shared', [
        ('ours', [engine, 'append', T('a.dbf'), '100000', 'shared', mdx], clean('a'), True)]),
    ('full scan summing PAS', [
        ('ours', [engine, 'scan', T('readings.dbf')], None, True),
        ('shapelib', [shapelib, 'scan', T('readings.dbf')], None, False),
        ('pgdbf', ['pgdbf', T('readings.dbf')], None, False),
        ('python3-dbf', python + ['scan', T('readings.dbf')], None, False),
        ('Perl XBase', perl + ['scan', T('readings.dbf')], None, False)]),
    ('dump to CSV', [
        ('ours', [dbftool, 'dump', T('readings.dbf')], None, True),
        ('pgdbf', ['pgdbf', T('readings.dbf')], None, False),
        ('dbview', ['dbview', '-b', '-t', '-d', ',', T('readings.dbf')], None, False),
        ('ogr2ogr', ['ogr2ogr', '-f', 'CSV', '/vsistdout/', T('readings.dbf')], None, False),
        ('python3-dbf', python + ['dump', T('readings.dbf')], None, False),
        ('Perl dbf_dump', ['dbf_dump', T('readings.dbf')], None, False)]),
    ('import of a 100 000-line CSV', [
        ('ours', [dbftool, 'import', T('import.dbf'), T('readings.csv')], fresh_import_table, True),
        ('ogr2ogr', ['ogr2ogr', '-f', 'ESRI Shapefile', T('o.dbf'), T('readings.csv')],
         clean('o'), False),
        ('python3-dbf', python + ['import', T('o.dbf'), T('readings.csv')], clean('o'), False),
        ('Perl XBase', perl + ['import', T('o.dbf'), T('readings.csv')], clean('o'), False)]),
    ('filter ' + filter_expr + ' over 1 000 000', [
        ('ours', [dbftool, 'dump', '--filter', filter_expr, T('large.dbf')], None, True),
        ('shapelib', [shapelib, 'filter', T('large.dbf')], None, False),
        ('ogr2ogr', ['ogr2ogr', '-f', 'CSV', '-where', filter_expr, '/vsistdout/',
                     T('large.dbf')], None, False)]),
    ('start-up of a command (info)', [
        ('ours', [dbftool, 'info', T('empty.dbf')], None, True),
        ('shapelib dbfinfo', ['dbfinfo', T('empty.dbf')], None, False)]),
    ('start-up of a command (--help)', [
        ('ours', [dbftool, '--help'], None, True)]),
    ('start-up of a command (dump of 100 records)', [
        ('ours', [dbftool, 'dump', T('small.dbf')], None, True),
        ('shapelib dbfdump', ['dbfdump', T('small.dbf')], None, False),
        ('pgdbf', ['pgdbf', T('small.dbf')], None, False),
        ('dbview', ['dbview', '-b', '-t', '-d', ',', T('small.dbf')], None, False)]),
    # A text comparison takes the locale's collation: the only one here to load ICU.
    ("start-up with a collation (dump --filter HEURE < '05')", [
        ('ours', [dbftool, 'dump', '--filter', "HEURE < '05'", T('small.dbf')], None, True)]),
]

def runnable(tool, command):
    first = command[0]
    if first == '/usr/bin/python3':
        return dbf_ok
    if first == 'perl':
        return xbase_ok
    return os.path.exists(first) or have(first)

times = {}
for _ in range(rounds):
    for name, tools in workloads:
        for tool, command, prepare, _ours in tools:
            if not runnable(tool, command):
                continue
            if prepare:
                prepare()
            start = time.perf_counter()
            quiet(command, stderr=subprocess.DEVNULL, cwd=work)
            times.setdefault((name, tool), []).append(time.perf_counter() - start)

rows = []  # (workload, best peer, its seconds, ours, best / ours, [(other peer, seconds)])
for name, tools in workloads:
    ours = statistics.median(times[(name, 'ours')]) if (name, 'ours') in times else None
    medians = {tool: statistics.median(times[(name, tool)])
               for tool, _c, _p, is_ours in tools if not is_ours and (name, tool) in times}
    best = min(medians, key=medians.get) if medians else None
    ratio = medians[best] / ours if best and ours else None
    others = [(tool, medians[tool]) for tool in sorted(medians, key=medians.get) if tool != best]
    rows.append((name, best, medians.get(best), ours, ratio, others))
searches = [(run['name'], run['us_per_search'])
            for run in json.load(open(os.path.join(work, 'search.json')))['benchmarks']
            if 'us_per_search' in run]

cell = lambda value, form: form % value if value is not None else '-'
if markdown:
    print(textwrap.fill(
        'Made by `bench/run_peers.sh --markdown` with %d rounds on %d processors, load average '
        '%s before the run and %s after. Every cell is the median of the whole-process times '
        'in seconds; the ratio is best peer / ours (over 1: ours is faster).' %
        (rounds, len(os.sched_getaffinity(0)), load_before,
         ' '.join('%.2f' % load for load in os.getloadavg())), 85))
    print()
    print('| workload | best peer | peer (s) | ours (s) | ratio | other peers (s) |')
    print('|---|---|--:|--:|--:|---|')
    for name, best, best_s, ours, ratio, others in rows:
        print('| %s | %s | %s | %s | %s | %s |' %
              (name, best or '-', cell(best_s, '%.4f'), cell(ours, '%.4f'), cell(ratio, '%.2f'),
               ', '.join('%s %.4f' % other for other in others)))
    print()
    print('| random key search, 100 000 keys (index_bench) | µs per search |')
    print('|---|--:|')
    for name, us in searches:
        print('| %s | %.2f |' % (name, us))
else:
    print('%-52s %-18s %10s %-16s %10s %7s' % ('workload', 'best peer', 'peer (s)', '',
                                               'ours (s)', 'ratio'))
    for name, best, best_s, ours, ratio, others in rows:
        print('%-52s %-18s %10s %-16s %10s %7s' % (name, best or '-', cell(best_s, '%.4f'), '',
                                                   cell(ours, '%.4f'), cell(ratio, '%.2f')))
        for tool, seconds in others:
            print('    %-48s %-18s %10.4f' % ('', tool, seconds))
    print()
    print('random key search, 100 000 keys (index_bench, microseconds per search)')
    for name, us in searches:
        print('    %-48s %10.2f' % (name, us))
PY
