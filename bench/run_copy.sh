#!/usr/bin/env bash
# The copy benchmark (bench/copy_bench.cpp) on the real main window under an X server
# of its own (Xvfb, 1280x1024): "Copier" answered Yes on 20 000 and 100 000 readings.
# Usage: bench/run_copy.sh [BUILD_DIR] [BENCHMARK_OPTIONS...]    (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/dev
if [ $# -gt 0 ] && [[ $1 != --* ]]; then
  build=$1
  shift
fi
cmake --build "$build" --target copy_bench dbftool >/dev/null

display_file=$(mktemp)
runtime_dir=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$display_file" "$runtime_dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=":$(tr -d '\n' <"$display_file")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime_dir" \
  LANG=C LC_ALL=C "$build/bench/copy_bench" "$@"
