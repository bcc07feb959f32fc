#!/usr/bin/env bash
# Cross-builds the image libraries that the Windows program links statically
# into DIR/prefix, once (kept; see below):
#   scripts/windows-libraries.sh DIR
# libpng, libjpeg-turbo, libtiff (with libdeflate), libwebp, libheif and
# libjxl's decoder (with highway and brotli) come from Debian 12's own
# source packages (libheif's decoders, libde265 and dav1d, from Debian
# 13's), with Debian's patches applied, so that the Windows program
# decodes as the Linux one does; libjpeg-turbo keeps its SIMD
# code (assembled by nasm). zlib comes ready built for MinGW-w64 from
# libz-mingw-w64-dev. The versions taken are printed and kept beside the
# licences, for the release's notices.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
source scripts/debiansources.sh
source scripts/heiflibraries.sh
source scripts/jxllibraries.sh
source scripts/librarycache.sh
root=$PWD
dir=$(realpath -m "$1")
prefix=$dir/prefix
bash scripts/setup.sh windows

# The archives built here, with the names, sources and licence files of
# their libraries, for the notices (packaging/staticnotices.sh); written
# each time, for trees built before the list was kept. Everything else the
# program links (zlib, MinGW-w64's runtime and threads, GCC's runtime) comes
# from Debian packages, which name themselves.
mkdir -p "$prefix/licences"
cat >"$prefix/licences/archives" <<'LIST'
lib/libjpeg.a libjpeg-turbo libjpeg-turbo libjpeg-turbo.md libjpeg-turbo-README.ijg
lib/libpng.a libpng libpng1.6 libpng.txt
lib/libpng16.a libpng libpng1.6 libpng.txt
lib/libdeflate.a libdeflate libdeflate libdeflate.txt
lib/libtiff.a libtiff tiff libtiff.md
lib/libwebpdecoder.a libwebp libwebp libwebp.txt libwebp-PATENTS.txt
LIST
heifarchives >>"$prefix/licences/archives"
jxlarchives >>"$prefix/licences/archives"
nameallfixes() {
  namefixes libjpeg-turbo libjpeg62-turbo
  namefixes libpng1.6 libpng16-16
  namefixes libdeflate libdeflate0
  namefixes tiff libtiff6
  namefixes libwebp libwebp7
  heiffixes
}
# Kept, in the build tree and outside the checkout (scripts/librarycache.sh),
# while the scripts, the compilers and tools and the sources served are the same.
debiansources
key=$(librarykey scripts/windows-libraries.sh scripts/debiansources.sh scripts/heiflibraries.sh scripts/jxllibraries.sh scripts/librarycache.sh \
  scripts/patches/* cmake/mingw-w64-x86_64.cmake -- \
  $(ownerof x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix) cmake meson ninja-build nasm \
  mingw-w64-x86-64-dev libz-mingw-w64-dev -- \
  libjpeg-turbo libjpeg62-turbo-dev libpng1.6 libpng-dev libdeflate libdeflate-dev tiff libtiff-dev libwebp libwebp-dev \
  libheif libheif-dev libde265 libde265-dev dav1d libdav1d-dev jpeg-xl libjxl-dev highway libhwy-dev brotli libbrotli-dev)
if [ -f "$prefix/built" ] && [ "$(cat "$prefix/built")" = "$key" ] || fromcache "$key"; then
  nameallfixes
  exit 0
fi

rm -rf "$dir/build"
fetch libjpeg-turbo libjpeg62-turbo-dev
fetch libpng1.6 libpng-dev
fetch libdeflate libdeflate-dev
fetch tiff libtiff-dev
fetch libwebp libwebp-dev

toolchain=$root/cmake/mingw-w64-x86_64.cmake
mingw=/usr/x86_64-w64-mingw32
jobs=$(nproc)
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_CROSSCOMPILING_EMULATOR=)

# libjpeg-turbo: the libjpeg 6.2 interface, as Debian's libjpeg62-turbo; SIMD required.
# It writes its build date into the library ("build 20230203"), by default
# the day it is configured: here the date of the Debian source's changelog
# entry, as Debian's own build takes it, so that a library built on any day
# (and kept between runs) is the same, byte for byte.
jpegsource=$(ls -d "$apt"/source/libjpeg-turbo/libjpeg-turbo-*/)
jpegbuild=$(date -u -d "@$(dpkg-parsechangelog -l "$jpegsource/debian/changelog" -S Timestamp)" +%Y%m%d)
# nasm stamps each object of the SIMD code with the time it is assembled,
# unless asked not to.
cmake -S "$jpegsource" -B "$dir/build/jpeg" "${common[@]}" -DBUILD="$jpegbuild" -DCMAKE_ASM_NASM_FLAGS=--reproducible \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON >/dev/null
echo "$jpegbuild" >"$prefix/licences/libjpeg-turbo.build"
cmake --build "$dir/build/jpeg" -j "$jobs" >/dev/null
cmake --install "$dir/build/jpeg" >/dev/null

# libpng, against the static zlib.
cmake -S "$(ls -d "$apt"/source/libpng1.6/libpng1.6-*/)" -B "$dir/build/png" "${common[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include" >/dev/null
cmake --build "$dir/build/png" -j "$jobs" >/dev/null
cmake --install "$dir/build/png" >/dev/null

# libdeflate, which libtiff uses for whole strips and tiles, as Debian's
# libtiff does: damaged Deflate data then gets the same words on both builds.
# Its Makefile knows MinGW and names the static library libdeflatestatic.lib.
deflate=$(sourcedir libdeflate libdeflate)
make -C "$deflate" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflatestatic.lib >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp "$deflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$deflate/libdeflate.h" "$prefix/include/"

# libtiff with only the codecs the program reads, against the libraries above.
buildtiff "${common[@]}" \
  -DDeflate_INCLUDE_DIR="$prefix/include" -DDeflate_LIBRARY_RELEASE="$prefix/lib/libdeflate.a" \
  -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
  -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include"

# libwebp: the decoder library alone.
webp=$(sourcedir libwebp libwebp)
cmake -S "$webp" -B "$dir/build/webp" "${common[@]}" -DBUILD_SHARED_LIBS=OFF \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
  -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF >/dev/null
cmake --build "$dir/build/webp" -j "$jobs" --target webpdecoder >/dev/null
cp "$dir/build/webp/libwebpdecoder.a" "$prefix/lib/"
mkdir -p "$prefix/include/webp"
cp "$webp"/src/webp/decode.h "$webp"/src/webp/types.h "$prefix/include/webp/"

# libheif, with libde265 and dav1d.
buildheif windows "${common[@]}"

# libjxl's decoder, with highway and brotli.
buildjxl -DCMAKE_TOOLCHAIN_FILE="$toolchain"

# The licence texts the release carries, from the sources built.
mkdir -p "$prefix/licences"
cp "$(ls -d "$apt"/source/libpng1.6/libpng1.6-*/)LICENSE" "$prefix/licences/libpng.txt"
cp "$(ls -d "$apt"/source/libjpeg-turbo/libjpeg-turbo-*/)LICENSE.md" "$prefix/licences/libjpeg-turbo.md"
cp "$(ls -d "$apt"/source/libjpeg-turbo/libjpeg-turbo-*/)README.ijg" "$prefix/licences/libjpeg-turbo-README.ijg"
cp "$deflate/COPYING" "$prefix/licences/libdeflate.txt"
cp "$webp/COPYING" "$prefix/licences/libwebp.txt"
cp "$webp/PATENTS" "$prefix/licences/libwebp-PATENTS.txt"
nameallfixes
echo "$key" >"$prefix/built"
tocache "$key"
echo "Windows libraries: $prefix"
