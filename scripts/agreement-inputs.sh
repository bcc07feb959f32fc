#!/usr/bin/env bash
# Puts the inputs that every build is held to the same outcome for into DIR:
# the conformance suite, the shared damaged PNGs and TIFFs, the sample, and
# the test images of every format that the Linux build's testimages makes.
#   scripts/agreement-inputs.sh TESTIMAGES_PROGRAM DIR
set -euo pipefail
cd "$(dirname "$0")/.."
testimages=$1 dir=$2
mkdir -p "$dir"
cp ../shared/pngsuite/*.png ../shared/damaged-png/*.png ../shared/tiff/*.tiff "$dir/"
cp examples/image.png "$dir/example.png"
"$testimages" "$dir"
