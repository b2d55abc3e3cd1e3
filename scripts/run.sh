#!/usr/bin/env bash
# Builds the program and starts it. The program takes no arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tensimar

exec build/dev/ui/tensimar
