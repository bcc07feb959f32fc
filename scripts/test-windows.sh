#!/usr/bin/env bash
# Sets up, cross-builds the Windows program and runs its tests under Wine,
# against the grids that the Linux build writes for the same images.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build windows
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=OFF
cmake --build build/release -j "$(nproc)"
bash scripts/build-windows.sh

# The Linux build's grids of the conformance suite's truecolour images.
golden=build/windows/golden
rm -rf "$golden" build/windows/goldenrun
mkdir -p "$golden" build/windows/goldenrun
for png in ../shared/pngsuite/*.png; do
  name=$(basename "$png" .png)
  case "$name" in x*) continue ;; esac
  case "${name:4:1}" in 2 | 6) ;; *) continue ;; esac
  cp "$png" build/windows/goldenrun/image.png
  (cd build/windows/goldenrun && ../../release/imagetotxt)
  mv build/windows/goldenrun/image.txt "$golden/$name.txt"
done

# A fresh Wine prefix; its first start takes a while.
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wineprefix"
rm -rf "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w || true
ctest --test-dir build/windows --output-on-failure --no-tests=error
