#!/usr/bin/env bash
# Sets up, builds and runs every test: in a normal build, under
# AddressSanitizer and UndefinedBehaviorSanitizer, under ThreadSanitizer, the
# Windows build under Wine, the portable Linux programs (aarch64 under
# qemu-user), the release built twice, the Debian 13 packages installed in
# Debian 13, and the normal build and its tests on Debian 13 (GCC 14 and its
# libraries). Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - start)) s"
}
# A build in DIR with the CMake options given, and its tests, in the
# environment the caller gives.
unit() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

bash scripts/setup.sh build test arm64 trixie
jobs=$(nproc)
# The Debian 13 root is made meanwhile, from the archive, while the builds run.
mkdir -p build/trixie
bash scripts/test-trixie.sh prepare >build/trixie/prepare.log 2>&1 &
trixieroot=$!

stage "the normal build" unit build/test -DCMAKE_BUILD_TYPE=Release
# The one leak of a library's own that can't be mended from here (dav1d's,
# through Debian's libheif, named in the reference) is listed, as for fuzzing.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/fuzz/leaks.supp \
  stage "the AddressSanitizer and UndefinedBehaviorSanitizer build" unit build/sanitize -DCMAKE_BUILD_TYPE=Debug -DIMAGETOTXT_SANITIZE=ON
TSAN_OPTIONS=halt_on_error=1 stage "the ThreadSanitizer build" unit build/tsan -DCMAKE_BUILD_TYPE=Debug -DIMAGETOTXT_TSAN=ON

# The Windows build, under Wine.
stage "the Windows build under Wine" bash scripts/test-windows.sh

# The portable Linux programs, where they run.
stage "the portable programs" bash scripts/test-portable.sh

# Every release file, built twice to the same bytes; its Debian 13 packages
# are built in the Debian 13 root.
wait "$trixieroot" || { cat build/trixie/prepare.log >&2; exit 1; }
stage "the release, built twice" bash scripts/test-release.sh

# The Debian 13 packages in Debian 13, and the normal build and its tests there.
stage "Debian 13" bash scripts/test-trixie.sh
stage "the normal build on Debian 13" bash scripts/test-trixie-suite.sh
