#!/usr/bin/env bash
# Sets up, cross-builds the Windows program and runs its tests under Wine.
# The agreement test holds the Windows build to the Linux build's outcome for
# every file of the conformance suite, every shared damaged PNG and the test
# images made here, each run in a directory whose name is not ASCII.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh build test windows
# The Linux build, as scripts/test.sh configures it.
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release
cmake --build build/test -j "$(nproc)" --target imagetotxt-program imagetotxt-testimages
bash scripts/build-windows.sh

# The Linux build's outcome for each input: its grid (NAME.txt) or its
# one-line report (NAME.err).
agreement=build/windows/agreement
rm -rf "$agreement"
mkdir -p "$agreement/linux" "$agreement/Bilder Überblick 写真"
bash scripts/agreement-inputs.sh build/test/tests/imagetotxt-testimages "$agreement/inputs"
build/test/tests/imagetotxt-testimages --large "$agreement/large.png"  # for the program test's Ctrl-C
program=$PWD/build/test/imagetotxt
for input in "$agreement"/inputs/*; do
  name=$(basename "$input")
  cp "$input" "$agreement/Bilder Überblick 写真/image.png"
  if (cd "$agreement/Bilder Überblick 写真" && "$program" 2>"../linux/$name.err"); then
    mv "$agreement/Bilder Überblick 写真/image.txt" "$agreement/linux/$name.txt"
    rm "$agreement/linux/$name.err"
  fi
done

# A fresh Wine prefix; its first start takes a while. A runtime directory of
# its own as well: Wine 10 writes a line to standard error on every run
# without one, as in an empty environment.
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wineprefix" XDG_RUNTIME_DIR="$PWD/build/windows/runtime"
rm -rf "$WINEPREFIX" "$XDG_RUNTIME_DIR"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w || true
ctest --test-dir build/windows --output-on-failure --no-tests=error
