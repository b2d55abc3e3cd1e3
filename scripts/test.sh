#!/usr/bin/env bash
# Builds and runs every test, in the optimised and the sanitizer configuration.
# Usage: scripts/test.sh        (installs missing Debian packages first)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
for preset in dev sanitize; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
