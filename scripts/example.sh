#!/usr/bin/env bash
# Sets up, builds in Release and converts the bundled sample image.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=OFF
cmake --build build/release -j "$(nproc)"

mkdir -p build/example
cp examples/image.png build/example/image.png
(cd build/example && ../release/imagetotxt)
echo
echo "Converted examples/image.png: the grid is in $(pwd)/build/example/image.txt"
echo "Its eighth line, through the dark disc in the middle of the picture:"
sed -n 8p build/example/image.txt
