#!/bin/bash
# The bash completion of dbftool offers the commands and options of its --help.
# Usage: completion_test.sh COMPLETION_FILE DBFTOOL
set -eu
# shellcheck source=/dev/null
source "$1"
dbftool=$2
failures=0

# Words of a completion at the end of the line given.
complete_line() {
  COMP_WORDS=("$dbftool" "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _dbftool
  printf '%s\n' "${COMPREPLY[@]}"
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@" | tr '\n' ' ')
  if [[ " $got" != *" $want "* ]]; then
    echo "FAIL: dbftool $* <TAB> offers [$got], not $want"
    failures=$((failures + 1))
  fi
}

# Every command of the help, from nothing typed.
for command in $("$dbftool" --help | sed -n '/^Commands:/,/^Options:/s/^  \([a-z][a-z-]*\) .*/\1/p'); do
  expect "$command" ""
done
cases=(
  "import|im"
  "init-readings|--wait 2 in"
  "--format|dump t.dbf --fo"
  "json|dump t.dbf --format j"
  "25|create t.dbf --level 2"
  "--descending|index t.dbf --tag A --expr A --de"
  "--help|--he"
)
for case in "${cases[@]}"; do
  read -r -a words <<<"${case#*|}"
  [[ ${case#*|} == *" " ]] && words+=("")
  expect "${case%%|*}" "${words[@]}"
done
[ "$failures" -eq 0 ] && echo "The completion offers every command and option tried."
exit "$failures"
