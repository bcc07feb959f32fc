#!/usr/bin/env bash
# Sets up, builds in Release and runs the benchmark (a few minutes); extra
# arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh build bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=OFF -DIMAGETOTXT_BENCH=ON
cmake --build build/bench -j "$(nproc)"
cd build/bench && ./bench/imagetotxt-bench "$@"
