#!/usr/bin/env bash
# Builds the libtiff, libheif (with libde265 and dav1d) and libjxl decoder that the portable
# Linux program links statically into DIR/prefix, for x86_64 or aarch64
# (cross-built), once: they are kept in the build tree and outside the
# checkout (scripts/librarycache.sh):
#   scripts/linux-libraries.sh ARCH DIR
# Debian's own static libtiff needs the static libraries of every codec it
# was built with, JBIG's (GPL) among them; this one, from Debian 12's source
# package with Debian's patches applied, has only the codecs the program
# reads, as the Windows build's has. It links Debian's own static libdeflate,
# libjpeg and zlib of that architecture, as the program does. Its version and
# licence are kept in DIR/prefix/licences, for the release's notices.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
source scripts/debiansources.sh
source scripts/heiflibraries.sh
source scripts/jxllibraries.sh
source scripts/librarycache.sh
arch=$1
dir=$(realpath -m "$2")
prefix=$dir/prefix
case "$arch" in
  x86_64)
    bash scripts/setup.sh build static
    toolchain=() toolchainfile=() compilers=(gcc g++) debianarch=amd64 ;;
  aarch64)
    bash scripts/setup.sh arm64 static
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-aarch64.cmake") toolchainfile=(cmake/linux-aarch64.cmake)
    compilers=(aarch64-linux-gnu-gcc aarch64-linux-gnu-g++) debianarch=arm64 ;;
  *) echo "linux-libraries.sh: unknown architecture '$arch' (x86_64, aarch64)" >&2; exit 2 ;;
esac
debiansources
key=$(librarykey scripts/linux-libraries.sh scripts/debiansources.sh scripts/heiflibraries.sh scripts/jxllibraries.sh scripts/librarycache.sh \
  scripts/patches/* "${toolchainfile[@]}" -- $(ownerof "${compilers[@]}") cmake meson ninja-build nasm \
  {libc6-dev,libdeflate-dev,libjpeg62-turbo-dev,zlib1g-dev}:$debianarch -- \
  tiff libtiff-dev libheif libheif-dev libde265 libde265-dev dav1d libdav1d-dev jpeg-xl libjxl-dev highway libhwy-dev brotli libbrotli-dev)
if [ ! -f "$prefix/built" ] || [ "$(cat "$prefix/built")" != "$key" ] && ! fromcache "$key"; then
  rm -rf "$dir/build" "$prefix"
  fetch tiff libtiff-dev
  libraries=/usr/lib/$arch-linux-gnu
  buildtiff "${toolchain[@]}" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DDeflate_INCLUDE_DIR=/usr/include -DDeflate_LIBRARY_RELEASE="$libraries/libdeflate.a" \
    -DJPEG_LIBRARY="$libraries/libjpeg.a" -DJPEG_INCLUDE_DIR=/usr/include \
    -DZLIB_LIBRARY="$libraries/libz.a" -DZLIB_INCLUDE_DIR=/usr/include
  buildheif "$arch" "${toolchain[@]}" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  buildjxl "${toolchain[@]}"
  echo "$key" >"$prefix/built"
  tocache "$key"
fi
namefixes tiff libtiff6
heiffixes
# The archives built here, their libraries' names, sources and licences,
# for the notices (packaging/staticnotices.sh); written each time, for trees
# built before the list was kept.
{
  echo "lib/libtiff.a libtiff tiff libtiff.md"
  heifarchives
  jxlarchives
} >"$prefix/licences/archives"
echo "Linux $arch libraries: $prefix"
