#!/usr/bin/env bash
# Builds the libjxl decoder that the Linux build links (scripts/jxllibraries.sh),
# for this machine's architecture or, cross-built, aarch64, into
# build/jxl/ARCH/prefix, where CMake looks for it; or, for the fuzzing
# build, with clang and instrumented as it is, into build/jxl/fuzz/prefix:
#   scripts/jxl.sh [ARCH | fuzz]
# Built once: kept in the build tree, and outside the checkout
# (scripts/librarycache.sh). A tree built from the same scripts with the
# same compilers is taken as it is, without asking the archive again, as
# every build of a run (and scripts/setup.sh on each) comes here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
source scripts/debiansources.sh
source scripts/jxllibraries.sh
source scripts/librarycache.sh
arch=${1:-$(uname -m)}
dir=$PWD/build/jxl/$arch
prefix=$dir/prefix
case "$arch" in
  x86_64 | "$(uname -m)") toolchain=() toolchainfile=() compilers=(gcc g++) ;;
  # Coverage for the fuzzer, and AddressSanitizer and UndefinedBehaviorSanitizer inside libjxl too.
  fuzz)
    toolchain=() toolchainfile=() compilers=(clang clang++)
    export CC=clang CXX=clang++
    export CFLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
    export CXXFLAGS=$CFLAGS ;;
  aarch64)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-aarch64.cmake") toolchainfile=(cmake/linux-aarch64.cmake)
    compilers=(aarch64-linux-gnu-gcc aarch64-linux-gnu-g++) ;;
  *) echo "jxl.sh: unknown architecture '$arch' (x86_64, aarch64, fuzz)" >&2; exit 2 ;;
esac
# One build at a time: the tests build packages side by side, and each sets up.
mkdir -p "$dir"
exec 9>"$dir/lock"
flock 9
files=(scripts/jxl.sh scripts/jxllibraries.sh scripts/debiansources.sh scripts/librarycache.sh scripts/patches/jpeg-xl-*.patch
  "${toolchainfile[@]}")
tools=($(ownerof "${compilers[@]}") cmake ninja-build)
quick=$(cat "${files[@]}" <(dpkg-query -W -f='${Package} ${Version}\n' "${tools[@]}" 2>&1) | sha256sum | cut -c 1-32)
[ -f "$prefix/quick" ] && [ "$(cat "$prefix/quick")" = "$quick" ] && exit 0

debiansources
key=$(librarykey "${files[@]}" -- "${tools[@]}" -- jpeg-xl libjxl-dev highway libhwy-dev brotli libbrotli-dev)
if ! fromcache "$key"; then
  rm -rf "$dir/build" "$prefix"
  buildjxl "${toolchain[@]}"
  jxlarchives >"$prefix/licences/archives"
  echo "$key" >"$prefix/built"
  tocache "$key"
fi
echo "$quick" >"$prefix/quick"
echo "jxl.sh: libjxl's decoder for $arch: $prefix"
