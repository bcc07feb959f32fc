#!/usr/bin/env bash
# Sets up, builds in Release for /usr and makes the two Debian packages,
# imagetotxt (the program) and libimagetotxt-dev (the library and its
# development files), for this machine's architecture or cross-built for
# arm64 with Debian's multiarch libraries. The packages are for the Debian
# release of the machine (or root) that builds them, and their version says
# which: imagetotxt_VERSION~debNN_ARCH.deb.
#   scripts/package.sh [DIR [ARCH]]   (default build/package and amd64; the .deb files land in DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
fail() { echo "package.sh: $*" >&2; exit 1; }
source scripts/debianroot.sh
dir=${1:-build/package}
arch=${2:-$(dpkg --print-architecture)}

bash scripts/setup.sh build package
cross=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  [ "$arch" = arm64 ] || { echo "package.sh: can't cross-build for '$arch' (arm64 only)" >&2; exit 2; }
  bash scripts/setup.sh arm64
  bash scripts/jxl.sh aarch64
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-aarch64.cmake")
  # dpkg-buildflags and dpkg-shlibdeps then speak of the packages' architecture.
  export DEB_HOST_ARCH=$arch
fi
# The directory where Debian keeps the libraries of an architecture (a cross build's
# CMake would not know it).
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
# The hardening a Debian build of the package would have.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S . -B "$dir" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DIMAGETOTXT_TESTS=OFF -DIMAGETOTXT_DEBIAN_RELEASE="$(debianrelease)"
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB)
