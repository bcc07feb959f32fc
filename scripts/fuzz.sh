#!/usr/bin/env bash
# Sets up, builds the libFuzzer target with clang and runs a bounded campaign
# over the seed corpus, the kept regressions and the shared damaged PNGs.
#   scripts/fuzz.sh [SECONDS]   (default 120)
# A crash, leak, sanitizer report or hang fails the run and leaves its input
# in build/fuzz/artifacts/; keep it in fuzz/regressions/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
seconds=${1:-120}

bash scripts/setup.sh build fuzz
# libjxl's decoder instrumented too: the fuzzer sees its paths, the sanitizers its faults.
bash scripts/jxl.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMAGETOTXT_FUZZ=ON -DIMAGETOTXT_TESTS=OFF \
  -DIMAGETOTXT_JXL="$PWD/build/jxl/fuzz/prefix"
cmake --build build/fuzz -j "$(nproc)"

work=build/fuzz/work
mkdir -p "$work" build/fuzz/artifacts
corpora=(fuzz/corpus fuzz/regressions)
[ -d ../shared/damaged-png ] && corpora+=(../shared/damaged-png)
[ -d ../shared/tiff ] && corpora+=(../shared/tiff)
status=0
# Leaks of a library's own that can't be mended from here are listed (fuzz/leaks.supp).
LSAN_OPTIONS=suppressions=$PWD/fuzz/leaks.supp build/fuzz/fuzz/imagetotxt-fuzz "$work" "${corpora[@]}" -dict=fuzz/images.dict \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/artifacts/ >build/fuzz/campaign.log 2>&1 || status=$?
# The progress lines are many; the rest tells what happened.
grep -v -E '^#[0-9]+' build/fuzz/campaign.log | tail -n 60
[ "$status" -eq 0 ] || { echo "fuzz.sh: the fuzzer found a fault (status $status); see build/fuzz/artifacts/" >&2; exit 1; }
echo "fuzz.sh: ${seconds} s of fuzzing found no fault"
