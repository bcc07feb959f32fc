#!/usr/bin/env bash
# Sets up MinGW-w64, cross-builds libpng and libjpeg-turbo for it (once), and
# cross-builds the Windows program, build/windows/imagetotxt.exe, with its
# tests, and the release zip, build/windows/imagetotxt-VERSION-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh windows
bash scripts/windows-libraries.sh build/windows/libraries
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=ON \
  -DIMAGETOTXT_LIBRARIES="$PWD/build/windows/libraries/prefix"
cmake --build build/windows -j "$(nproc)"
(cd build/windows && cpack -G ZIP >/dev/null)
echo "Windows program: $(pwd)/build/windows/imagetotxt.exe"
echo "Windows release: $(ls "$(pwd)"/build/windows/imagetotxt-*-win64.zip)"
