#!/usr/bin/env bash
# Sets up, builds in Release and converts the bundled sample image.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh build
# In a build tree of its own, which no other script empties.
cmake -S . -B build/program -DCMAKE_BUILD_TYPE=Release -DIMAGETOTXT_TESTS=OFF
cmake --build build/program -j "$(nproc)"

mkdir -p build/example
cp examples/image.png build/example/image.png
(cd build/example && ../program/imagetotxt)
echo
echo "The program: $(pwd)/build/program/imagetotxt (run it in any folder that holds an image.png)"
echo "Converted examples/image.png: the grid is in $(pwd)/build/example/image.txt"
echo "Its eighth line, through the dark disc in the middle of the picture:"
sed -n 8p build/example/image.txt
