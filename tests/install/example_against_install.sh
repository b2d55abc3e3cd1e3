#!/bin/sh
# Builds examples/ out of the tree against an installed engine, once with its CMake
# package and once with pkg-config, runs both and the reference build on tables
# made by dbftool, and fails unless all three print the same.
# Usage: example_against_install.sh WORK PREFIX DBFTOOL REFERENCE_EXAMPLE SOURCE_DIR CXX
set -eu
work=$1 prefix=$2 dbftool=$3 reference=$4 source=$5 cxx=$6

# The engine and nothing of the program.
if [ -n "$(find "$prefix/include/tensimar" -path '*/app/*' -o -path '*/ui/*' -o -path '*/tools/*')" ]; then
  echo "the program's headers are installed under $prefix/include/tensimar"
  exit 1
fi

rm -rf "$work/cmake" "$work/pkgconfig" "$work/tables"
mkdir -p "$work/pkgconfig" "$work/tables"
launcher=$(command -v ccache || true)

# The build tools on the real clock: under a moved one (libfaketime), files they
# made look out of date to them for ever and the build runs CMake again and again.
real_clock() { env -u LD_PRELOAD -u FAKETIME "$@"; }
real_clock cmake -S "$source/examples" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
real_clock cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }

pc_file=$(ls "$prefix"/lib/pkgconfig/tensimar-dbf.pc "$prefix"/lib/*/pkgconfig/tensimar-dbf.pc \
  2>/dev/null | head -n 1)
[ -n "$pc_file" ] || { echo "no tensimar-dbf.pc under $prefix"; exit 1; }
pkgconfig() { PKG_CONFIG_PATH="${pc_file%/*}" pkg-config "$@" tensimar-dbf; }
# A package unpacked elsewhere (dpkg -x) still names the prefix it was built for.
[ "$(pkgconfig --variable=prefix)" = "$prefix" ] || relocate=--define-variable=prefix=$prefix
# shellcheck disable=SC2046 # the flags are words
$launcher "$cxx" -std=c++20 -O2 $(pkgconfig ${relocate:+"$relocate"} --cflags) \
  "$source/examples/readings_example.cpp" -o "$work/pkgconfig/readings_example" \
  $(pkgconfig ${relocate:+"$relocate"} --libs)

for build in reference cmake pkgconfig; do
  case $build in
    reference) program=$reference ;;
    *) program=$work/$build/readings_example ;;
  esac
  "$dbftool" init-readings "$work/tables/$build" >/dev/null
  "$program" "$work/tables/$build" >"$work/$build.out"
done
cat "$work/reference.out"
diff "$work/reference.out" "$work/cmake.out"
diff "$work/reference.out" "$work/pkgconfig.out"
echo "The installed engine's example prints what the tree's prints."
