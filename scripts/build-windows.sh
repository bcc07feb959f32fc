#!/usr/bin/env bash
# Sets up MinGW-w64, cross-builds the image libraries for it (once, into
# build/windows/libraries), and cross-builds the Windows program,
# DIR/imagetotxt.exe, with its tests unless "program" is given, and the
# release zip, DIR/imagetotxt-VERSION-win64.zip:
#   scripts/build-windows.sh [DIR [program]]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
dir=${1:-build/windows}
tests=ON
[ "${2:-}" = program ] && tests=OFF

bash scripts/setup.sh windows
bash scripts/windows-libraries.sh build/windows/libraries
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=$tests \
  -DIMAGETOTXT_LIBRARIES="$PWD/build/windows/libraries/prefix"
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G ZIP >/dev/null)
echo "Windows program: $(realpath "$dir")/imagetotxt.exe"
echo "Windows release: $(ls "$(realpath "$dir")"/imagetotxt-*-win64.zip)"
