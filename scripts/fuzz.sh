#!/usr/bin/env bash
# Runs every fuzz target longer than the test command does, one after the other.
# Usage: scripts/fuzz.sh [SECONDS_EACH] [TARGET...]   (default 600 seconds, all targets)
# What a target finds is kept in build/sanitize/tests/fuzz/corpus/<target>/; a crash
# input is written beside it as <target>-crash-*: copy it into tests/fuzz/corpus/<target>/
# as a regression case once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
fuzz_dir=build/sanitize/tests/fuzz
cmake --preset sanitize >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build --preset sanitize -j "$(nproc)" --target "${targets[@]}"

for target in "${targets[@]}"; do
  seeds=()
  [ -d "tests/fuzz/corpus/$target" ] && seeds+=("tests/fuzz/corpus/$target")
  if [ "$target" != dbf_parser_fuzz ]; then
    seeds+=(tests/data)
    [ -d ../shared/fixtures ] && seeds+=(../shared/fixtures)
  fi
  mkdir -p "$fuzz_dir/corpus/$target"
  echo "== $target: $seconds seconds"
  "$fuzz_dir/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$fuzz_dir/$target-" "$fuzz_dir/corpus/$target" "${seeds[@]}"
done
