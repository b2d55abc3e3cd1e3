#!/usr/bin/env bash
# Builds the Debian packages tensimar, dbftool and libtensimar-dbf-dev from debian/
# (dpkg-buildpackage, without running the tests: scripts/test.sh does), checks them
# with lintian, desktop-file-validate and appstreamcli, and builds the example
# against the unpacked packages.
# Usage: scripts/package.sh [OUT_FOLDER]     (default build/packages; JOBS=N builds)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

out=$(realpath -m "${1:-build/packages}")
work=$PWD/build/package-work
rm -rf "$work"
mkdir -p "$work/src" "$out"
# The working tree as it is, changes not yet committed included, less its builds.
tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/src"

# debhelper gives the build a HOME of its own: keep ccache's cache where it is.
CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}
export CCACHE_DIR
export DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}"
echo "== dpkg-buildpackage (log: $work/build.log)"
(cd "$work/src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; exit 1; }

echo "== lintian"
lintian --fail-on error --display-info "$work"/*.changes

echo "== the files installed, checked"
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/unpacked"; done
usr=$work/unpacked/usr
desktop-file-validate "$usr/share/applications/tensimar.desktop"
appstreamcli validate --no-net "$usr/share/metainfo/fr.vantelis.tensimar.metainfo.xml"
MANWIDTH=80 man --warnings -l "$usr"/share/man/man1/*.1.gz 2>&1 >/dev/null | (! grep .)

echo "== the example against the unpacked libtensimar-dbf-dev"
reference=$work/src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/examples/readings_example
tests/install/example_against_install.sh "$work/example" "$usr" "$usr/bin/dbftool" \
  "$reference" "$PWD" c++

mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
echo "== packages in $out:"
ls -1 "$out"
