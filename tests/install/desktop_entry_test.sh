#!/bin/sh
# The desktop entry's command, run as a menu runs it (gio launch), makes the readings
# table where the program looks for it when it is missing, keeps it when it is there,
# and starts the program.
# Usage: desktop_entry_test.sh DESKTOP_FILE DBFTOOL WORK
set -eu
desktop=$1 dbftool=$2 work=$3
rm -rf "$work"
mkdir -p "$work/bin"
ln -s "$dbftool" "$work/bin/dbftool"
# The program as a stand-in that says where it started.
cat >"$work/bin/tensimar" <<'STUB'
#!/bin/sh
echo started >"$MARK"
STUB
chmod +x "$work/bin/tensimar"
failures=0

# Runs the entry, waits at most 10 s for the program to start.
launch() {
  rm -f "$MARK"
  env PATH="$work/bin:$PATH" gio launch "$desktop" 2>&1
  tries=0
  while [ ! -e "$MARK" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ -e "$MARK" ] || { echo "FAIL: the program did not start ($1)"; failures=$((failures + 1)); }
}

# XDG_DATA_HOME as given | the folder the table belongs in (the program takes an
# absolute XDG_DATA_HOME only).
for case in "unset|home/.local/share" "absolute|data" "relative|home/.local/share"; do
  name=${case%%|*} expected=$work/$name/${case#*|}/Tensimar/Tensimar.dbf
  export HOME="$work/$name/home" MARK="$work/$name/started"
  mkdir -p "$HOME"
  case $name in
    unset) unset XDG_DATA_HOME ;;
    absolute) export XDG_DATA_HOME="$work/$name/data" ;;
    relative) export XDG_DATA_HOME="relative/data" ;;
  esac
  launch "$name"
  [ -e "$expected" ] || { echo "FAIL: no table at $expected ($name)"; failures=$((failures + 1)); }
  # Once there, the table is kept as it is.
  "$dbftool" append "$expected" PAS=128 >/dev/null
  launch "$name, again"
  [ "$("$dbftool" info --format json "$expected" | grep -o '"records_in_file":[0-9]*')" = '"records_in_file":1' ] ||
    { echo "FAIL: the table was not kept ($name)"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "The desktop entry makes the table when missing and starts the program."
exit "$failures"
