#!/usr/bin/env bash
# Builds and runs every test, in the optimised and the sanitizer configuration, and
# runs the tests that read the clock once more at a date years ahead.
# Usage: scripts/test.sh        (installs missing Debian packages first)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
# Past the 32-bit time_t limit, on a leap day.
later="2040-02-29 12:00:00"
for preset in dev sanitize; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
  echo "== $preset: tests that read the clock, on $later"
  scripts/at_date.sh "build/$preset" "$later" ctest --preset "$preset" -j "$jobs" -L clock
done
