# shellcheck shell=bash
# Sourced by bench/run_peers.sh and bench/syscalls_per_record.sh, from the root of the
# checkout: the optimised build they time and the readings data their workloads read.

# build_bench BUILD_DIR TARGET...: configures an optimised build in BUILD_DIR and builds
# the targets; NO_BUILD=1 keeps the programs already built there.
build_bench() {
  local build=$1
  shift
  [ "${NO_BUILD:-0}" = 1 ] && return 0
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTENSIMAR_GUI=OFF \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --parallel 4 --target "$@" >/dev/null
}

# prepare_readings BUILD_DIR DIR: writes into DIR the engine's tables readings.dbf
# (100 000 readings), large.dbf (1 000 000) and small.dbf (100), readings.csv made by
# dbftool dump (with a .csvt so that GDAL takes the column types) and empty.dbf, the
# readings fields without records, to import into.
prepare_readings() {
  local engine=$1/bench/engine_work dbftool=$1/tools/dbftool dir=$2
  "$engine" append "$dir/readings.dbf" 100000 exclusive >/dev/null
  "$engine" append "$dir/large.dbf" 1000000 exclusive >/dev/null
  "$engine" append "$dir/small.dbf" 100 exclusive >/dev/null
  "$dbftool" dump "$dir/readings.dbf" >"$dir/readings.csv"
  echo 'Integer(3),Integer(3),Integer(3),Date,String(8)' >"$dir/readings.csvt"
  "$dbftool" create "$dir/empty.dbf" --level 4 PAS:N:3 PAD:N:3 POULS:N:3 DATE:D HEURE:C:8 \
    >/dev/null
}
