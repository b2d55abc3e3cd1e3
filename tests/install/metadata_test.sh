#!/bin/sh
# The desktop entry and the AppStream metainfo validate, and every version the
# packages show is the project's.
# Usage: metadata_test.sh SOURCE_DIR PROJECT_VERSION
set -eu
source=$1 version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

desktop-file-validate "$source/ui/tensimar.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$source/ui/fr.vantelis.tensimar.metainfo.xml" ||
  fail "appstreamcli validate"

changelog=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source/debian/changelog")
[ "$changelog" = "$version" ] || fail "debian/changelog is at $changelog, the project at $version"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
  "$source/ui/fr.vantelis.tensimar.metainfo.xml" | head -n 1)
[ "$release" = "$version" ] || fail "the metainfo's last release is $release, the project $version"
for page in "$source"/man/*.1; do
  grep -q "^\.TH .* \"Tensimar $version\"" "$page" || fail "$page is not of Tensimar $version"
done
[ "$failures" -eq 0 ] && echo "Metadata valid, all at version $version."
exit "$failures"
