#!/usr/bin/env bash
# Saves pictures of the program's windows into FOLDER: main.png (the main window with
# ten readings and the identity typed in, on a normal reading), verdict-high.png and
# verdict-low.png (the next two readings), entry.png (a reading being entered),
# quit-question.png (the quit question) and about.png (the about window). Makes a
# readings table of ten readings and an empty settings folder of its own, starts an X
# server of its own (Xvfb, 1280x1024), runs the screenshot driver on it (the real
# windows, worked like a user), and removes all of it again.
#
# Usage: scripts/screenshot.sh FOLDER [BUILD_FOLDER]
#   BUILD_FOLDER: an already configured build folder (default: the dev preset's).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 FOLDER [BUILD_FOLDER]" >&2
  exit 2
fi
out=$(realpath -m "$1")
build=${2:+$(realpath -m "$2")}
cd "$(dirname "$0")/.."

./scripts/setup.sh
if [ -z "$build" ]; then
  cmake --preset dev >/dev/null
  build=build/dev
fi
cmake --build "$build" -j "$(nproc)" --target tensimar_screenshots dbftool
mkdir -p "$out"

data_home=$(mktemp -d)
config_home=$(mktemp -d)
dbftool="$build/tools/dbftool"
"$dbftool" init-readings "$data_home/Tensimar" >/dev/null
# PAS PAD POULS DAY HEURE: a normal reading first, then a high and a low one.
readings=(
  "128 82 68 01 07:45:10" "152 96 74 02 08:02:31" "96 62 81 03 07:58:02"
  "124 79 66 04 08:10:45" "131 84 70 05 07:50:00" "118 76 64 06 08:20:13"
  "139 88 72 07 07:40:55" "122 80 69 08 08:05:27" "127 83 71 09 07:55:40"
  "121 78 67 10 08:12:08"
)
for reading in "${readings[@]}"; do
  read -r pas pad pouls day heure <<<"$reading"
  "$dbftool" append "$data_home/Tensimar/Tensimar.dbf" PAS="$pas" PAD="$pad" POULS="$pouls" \
    DATE="2026-12-$day" HEURE="$heure" >/dev/null
done

# Xvfb picks a free display itself and writes its number once it accepts clients.
display_file=$(mktemp)
runtime_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
  rm -rf "$runtime_dir" "$data_home" "$config_home"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=":$(tr -d '\n' <"$display_file")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime_dir" \
  XDG_DATA_HOME="$data_home" XDG_CONFIG_HOME="$config_home" \
  "$build/ui/tensimar_screenshots" "$out"
echo "saved main.png verdict-high.png verdict-low.png entry.png quit-question.png about.png in $out"
