#!/usr/bin/env bash
# Saves pictures of the program's windows into FOLDER: main.png (the main window),
# quit-question.png (the quit question over it) and about.png (the about window over
# it). Starts an X server of its own (Xvfb, 1280x1024), runs the screenshot driver on
# it (the real windows, worked like a user: right-click, "Non", "A propos",
# right-click, right-click, "Oui"), and stops the server again.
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
cmake --build "$build" -j "$(nproc)" --target tensimar_screenshots
mkdir -p "$out"

# Xvfb picks a free display itself and writes its number once it accepts clients.
display_file=$(mktemp)
runtime_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
  rm -rf "$runtime_dir"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=":$(tr -d '\n' <"$display_file")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime_dir" \
  "$build/ui/tensimar_screenshots" "$out"
echo "saved $out/main.png $out/quit-question.png $out/about.png"
