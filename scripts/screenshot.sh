#!/usr/bin/env bash
# Saves pictures of the program's windows into FOLDER: main.png (the main window with
# ten readings and the identity typed in, on a normal reading), context-menu.png (the
# surname box's context menu), verdict-high.png and verdict-low.png (the next two
# readings), entry.png (a reading being entered), quit-question.png (the quit
# question) and about.png (the about window, the pointer on a link), and
# clipboard.txt (what xclip read after "Copier"). Builds the driver, then runs
# tests/ui/run_under_x.sh, which makes a readings table of ten readings, an empty
# settings folder and an X server of its own (Xvfb, 1280x1024), works the real
# windows like a user, and removes all of it again.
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

exec tests/ui/run_under_x.sh "$out" "$build"
