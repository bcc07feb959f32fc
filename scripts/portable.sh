#!/usr/bin/env bash
# Sets up and builds the portable Linux program, statically linked, for
# x86_64 or aarch64 (cross-built), and its archive,
# build/portable-ARCH/program/imagetotxt-VERSION-linux-ARCH.tar.gz:
#   scripts/portable.sh ARCH
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
arch=${1:?usage: scripts/portable.sh x86_64|aarch64}
dir=build/portable-$arch

bash scripts/linux-libraries.sh "$arch" "$dir/libraries"
cross=()
[ "$arch" = aarch64 ] && cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-aarch64.cmake")
cmake -S . -B "$dir/program" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=OFF \
  -DIMAGETOTXT_STATIC=ON -DIMAGETOTXT_LIBRARIES="$PWD/$dir/libraries/prefix"
cmake --build "$dir/program" -j "$(nproc)"
(cd "$dir/program" && cpack -G TGZ)
