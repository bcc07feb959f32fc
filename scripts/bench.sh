#!/usr/bin/env bash
# Sets up, builds in Release and runs the benchmark (a few minutes); extra
# arguments go to Google Benchmark. With --wine first, also builds the
# Windows program and times it under Wine beside the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

wine=()
if [ "${1:-}" = --wine ]; then
  shift
  bash scripts/build-windows.sh
  export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wineprefix" XDG_RUNTIME_DIR="$PWD/build/windows/runtime"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  wine=(--wine "$PWD/build/windows")
fi
bash scripts/setup.sh build bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=OFF -DIMAGETOTXT_BENCH=ON
cmake --build build/bench -j "$(nproc)"
cd build/bench && ./bench/imagetotxt-bench "${wine[@]}" "$@"
