#!/bin/sh
# A man page renders without a warning and, given dbftool, names every command and
# option of its --help.
# Usage: man_page_test.sh MAN_PAGE [DBFTOOL]
set -eu
page=$1
# man's sandbox refuses the semaphores of a preloaded libfaketime: without it, the
# test also runs under a moved clock.
warnings=$(MAN_DISABLE_SECCOMP=1 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf 'FAIL: man warns on %s:\n%s\n' "$page" "$warnings"
  exit 1
fi
[ $# -lt 2 ] && exit 0

help=$("$2" --help)
# The page's text with roff's escaped dashes as plain ones.
text=$(sed 's/\\-/-/g' "$page")
missing=""
for word in $(printf '%s\n' "$help" | sed -n '/^Commands:/,/^Options:/s/^  \([a-z][a-z-]*\) .*/\1/p' | sort -u) \
            $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  printf '%s\n' "$text" | grep -q -e "$word" || missing="$missing $word"
done
if [ -n "$missing" ]; then
  echo "FAIL: $page does not name what dbftool --help shows:$missing"
  exit 1
fi
echo "$page names every command and option of dbftool --help."
