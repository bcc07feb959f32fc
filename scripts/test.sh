#!/usr/bin/env bash
# Sets up, builds and runs every test: in a normal build, under
# AddressSanitizer and UndefinedBehaviorSanitizer, under ThreadSanitizer, the
# Windows build under Wine, the portable Linux programs (aarch64 under
# qemu-user), the release built twice, and the Debian packages installed in
# Debian 13.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh build test arm64 trixie
jobs=$(nproc)
# The Debian 13 root is made meanwhile, from the archive, while the builds run.
mkdir -p build/trixie
bash scripts/test-trixie.sh prepare >build/trixie/prepare.log 2>&1 &
trixieroot=$!

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DIMAGETOTXT_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DIMAGETOTXT_TSAN=ON
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs"

# The Windows build, under Wine.
bash scripts/test-windows.sh

# The portable Linux programs, where they run.
bash scripts/test-portable.sh

# Every release file, built twice to the same bytes.
bash scripts/test-release.sh

# The Debian 12 packages in Debian 13.
wait "$trixieroot" || { cat build/trixie/prepare.log >&2; exit 1; }
bash scripts/test-trixie.sh
