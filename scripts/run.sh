#!/usr/bin/env bash
# Builds the project and starts the program. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target dbftool

exec build/dev/tools/dbftool "$@"
