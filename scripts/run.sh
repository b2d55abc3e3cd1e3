#!/usr/bin/env bash
# Builds the program and starts it. The program takes no arguments. It never
# creates its readings table, so when the table is missing from its folder
# ($XDG_DATA_HOME/Tensimar, by default ~/.local/share/Tensimar) dbftool creates it
# there first, with its production index.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tensimar dbftool

readings_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Tensimar"
if [ ! -e "$readings_dir/Tensimar.dbf" ]; then
  build/dev/tools/dbftool init-readings "$readings_dir"
fi

exec build/dev/ui/tensimar
