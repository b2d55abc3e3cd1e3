#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  qt6-base-dev qt6-svg-dev
  # the toolkit's own texts in French (qtbase_fr.qm)
  qt6-translations-l10n
  # running and testing the window program
  xvfb xauth xclip x11-utils xdotool poppler-utils imagemagick cups printer-driver-cups-pdf
  # tests that kill a command at each of its system calls
  strace
  # the Debian packages (scripts/package.sh) and the checks of what they install
  debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream man-db groff-base
  bash-completion libglib2.0-bin
  # independent dBase tools used as test oracles
  python3-dbf libshp-dev shapelib gdal-bin libdbd-xbase-perl pgdbf dbview
  libreoffice-calc libreoffice-base-drivers
  # the databases dump --format sql is loaded into by its tests
  postgresql sqlite3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
