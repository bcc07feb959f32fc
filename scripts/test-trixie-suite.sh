#!/usr/bin/env bash
# The normal build and its tests on Debian 13 (trixie): its compiler (GCC
# 14), CMake and libraries, inside the Debian 13 root that
# scripts/test-trixie.sh prepare makes, so that a change of compiler or
# library there is seen at once. The root is set up with scripts/setup.sh,
# as a Debian 13 machine would be; the sources and the shared test files are
# copied in. The arm64 packages are not cross-built there: the release
# builds them on the Debian 12 side. Tests that make memory cgroups skip
# there: the root has no /sys.
#   scripts/test-trixie-suite.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$PWD/build/trixie
root=$work/root
fail() { echo "test-trixie-suite.sh: $*" >&2; exit 1; }
source scripts/debianroot.sh
[ -f "$root/.complete" ] || fail "no Debian 13 root: run 'scripts/test-trixie.sh prepare' first"

inside=/tmp/imagetotxt-suite
rm -rf "${root:?}$inside"
mkdir -p "$root$inside/main"
# The checkout as it stands, without its builds; the shared test files beside it.
tar -C . --exclude=./build --exclude=./.git -cf - . | tar -C "$root$inside/main" -xf -
cp -r ../shared "$root$inside/shared"

enterroot "$root"

inroot bash "$inside/main/scripts/setup.sh" build test >"$work/suite-setup.log" 2>&1 ||
  fail "setting up the build in Debian 13 failed; see $work/suite-setup.log"
jobs=$(nproc)
inroot bash -c "set -e
  cd $inside/main
  echo \"Debian \$(cat /etc/debian_version), \$(g++ --version | head -n 1), \$(cmake --version | head -n 1)\"
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/test -j $jobs >/dev/null
  ctest --test-dir build/test --output-on-failure --no-tests=error -j $jobs -E '^Package[.]deb-arm64\$'"
echo "test-trixie-suite.sh: passed"
