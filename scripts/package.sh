#!/usr/bin/env bash
# Sets up, builds in Release for /usr and makes the two Debian packages,
# imagetotxt (the program) and libimagetotxt-dev (the library and its
# development files):
#   scripts/package.sh [DIR]   (default build/package; the .deb files land there)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
dir=${1:-build/package}

bash scripts/setup.sh build package
# The hardening a Debian build of the package would have.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DIMAGETOTXT_TESTS=OFF
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB)
