#!/usr/bin/env bash
# Runs the real program under an X server of its own and works it like a user
# (tensimar_screenshots), over a readings table of ten readings (and forty thousand
# more after them) and an empty settings folder made here; then checks what another
# program (xclip) read from the clipboard after "Copier" (while a click made during
# the copy, by xdotool, waited), and the captions the window manager is given (read
# by xprop). Leaves the pictures in OUT_FOLDER. Used by scripts/screenshot.sh and by
# the test command.
#
# Usage: tests/ui/run_under_x.sh OUT_FOLDER BUILD_FOLDER
# Exit status 77 (skipped) when Xvfb, xclip, xprop or xdotool is missing, unless
# TENSIMAR_REQUIRE_ORACLES is set.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OUT_FOLDER BUILD_FOLDER" >&2
  exit 2
fi
out=$1
build=$2
for tool in Xvfb xclip xprop xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing" >&2
    [ -n "${TENSIMAR_REQUIRE_ORACLES:-}" ] && exit 1
    exit 77
  fi
done
mkdir -p "$out"

data_home=$(mktemp -d)
config_home=$(mktemp -d)
runtime_dir=$(mktemp -d)
display_file=$(mktemp)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$data_home" "$config_home" "$runtime_dir" "$display_file"
}
trap cleanup EXIT

dbftool="$build/tools/dbftool"
"$dbftool" init-readings "$data_home/Tensimar" >/dev/null
# PAS PAD POULS DAY HEURE: a normal reading first, then a high and a low one.
readings=(
  "128 82 68 01 07:45:10" "152 96 74 02 08:02:31" "96 62 81 03 07:58:02"
  "124 79 66 04 08:10:45" "131 84 70 05 07:50:00" "118 76 64 06 08:20:13"
  "139 88 72 07 07:40:55" "122 80 69 08 08:05:27" "127 83 71 09 07:55:40"
  "121 78 67 10 08:12:08"
)
expected=$(mktemp -p "$runtime_dir")
printf 'Date\tHeure\tSystolique\tDiastolique\tPAP\tPouls\r\n' >"$expected"
for reading in "${readings[@]}"; do
  read -r pas pad pouls day heure <<<"$reading"
  "$dbftool" append "$data_home/Tensimar/Tensimar.dbf" PAS="$pas" PAD="$pad" POULS="$pouls" \
    DATE="2026-12-$day" HEURE="$heure" >/dev/null
  printf '%s/12/2026\t%s\t%s\t%s\t%s\t%s\r\n' "$day" "$heure" "$pas" "$pad" \
    "$((pas - pad))" "$pouls" >>"$expected"
done

# Forty thousand more after them, bulk-imported, so that the copy lasts long enough
# to be clicked into.
extra=40000
csv=$(mktemp -p "$runtime_dir")
awk -v n="$extra" 'BEGIN {
  print "PAS,PAD,POULS,DATE,HEURE\r"
  for (i = 0; i < n; i++)
    printf "%d,%d,%d,2026-11-%02d,09:%02d:00\r\n", 110 + i % 40, 70 + i % 20, 60 + i % 30,
      1 + i % 28, i % 60
}' >"$csv"
"$dbftool" import "$data_home/Tensimar/Tensimar.dbf" "$csv" >/dev/null
awk -v n="$extra" 'BEGIN {
  for (i = 0; i < n; i++)
    printf "%02d/11/2026\t09:%02d:00\t%d\t%d\t%d\t%d\r\n", 1 + i % 28, i % 60, 110 + i % 40,
      70 + i % 20, 40 + i % 40 - i % 20, 60 + i % 30
}' >>"$expected"

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }

# The C locale: the program then takes the French formats (dd/MM/yyyy), which the
# expected copy is written in.
DISPLAY=":$(tr -d '\n' <"$display_file")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime_dir" \
  XDG_DATA_HOME="$data_home" XDG_CONFIG_HOME="$config_home" LANG=C LC_ALL=C \
  "$build/ui/tensimar_screenshots" "$out"

if ! cmp -s "$expected" "$out/clipboard.txt"; then
  echo "the clipboard does not hold the copy of the readings:" >&2
  diff <(cat -A "$expected") <(cat -A "$out/clipboard.txt") >&2 || true
  exit 1
fi
# Window managers show these captions as they are: the application's name is not
# added to them.
if ! printf 'TENSIMAR 1.0\nConfirmation\n' | cmp -s - "$out/captions.txt"; then
  echo "the captions given to the window manager are not the program's:" >&2
  cat "$out/captions.txt" >&2
  exit 1
fi
echo "saved main.png context-menu.png verdict-high.png verdict-low.png entry.png" \
  "quit-question.png about.png, clipboard.txt and captions.txt in $out"
