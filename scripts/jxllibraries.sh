# Sourced by the scripts that build libjxl's decoder (scripts/jxl.sh for the
# Linux build and its packages, scripts/linux-libraries.sh and
# scripts/windows-libraries.sh for the static programs), after
# scripts/debiansources.sh, with dir and prefix set and debiansources run:
#   buildjxl CMAKE_ARGUMENTS...
# builds libjxl's decoder with the highway and brotli it needs, static and
# position independent, into prefix; the CMake arguments name the
# toolchain. Debian 12's sources of each (jpeg-xl 0.7, highway, brotli),
# the newest the archive serves, with Debian's patches.
#
# Every build of the program links this one decoder, compiled alike: its
# SIMD code for highway's portable target alone (EMU128: four lanes of
# plain C++), without fused multiply-add. libjxl's own choice of target by
# processor (AVX-512, AVX2, SSE4, NEON, ...) rounds a lossy image's pixels
# differently on each, by one at most; this way every processor and system
# gives the same pixels, at about twice the time of the fastest target.
buildjxl() {
  # No Linux build links the system's copies: the newest served, on every machine.
  fetch jpeg-xl
  fetch highway
  fetch brotli
  local source build
  source=$(sourcedir jpeg-xl jpeg-xl)
  build=$dir/build/jxl
  # Fixes of the program's own to Debian's source, each named in the reference.
  local fix
  for fix in "$(dirname "${BASH_SOURCE[0]}")"/patches/jpeg-xl-*.patch; do
    patch -d "$source" -p1 -s <"$fix"
  done
  # Debian's source leaves out the bundled libraries; libjxl builds the
  # two it needs from where it would find them.
  cp -r "$(sourcedir highway highway)." "$source/third_party/highway/"
  cp -r "$(sourcedir brotli brotli)." "$source/third_party/brotli/"

  # The decoder alone: no encoder, tools, colour management or JPEG
  # reconstruction (a recompressed JPEG is decoded to pixels).
  CFLAGS="${CFLAGS:-} -ffp-contract=off" CXXFLAGS="${CXXFLAGS:-} -ffp-contract=off -DHWY_COMPILE_ONLY_EMU128" \
    cmake -S "$source" -B "$build" "$@" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DJPEGXL_DECODER_ONLY=ON -DJPEGXL_ENABLE_TOOLS=OFF \
    -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF \
    -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_SKCMS=OFF \
    -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_TRANSCODE_JPEG=OFF -DJPEGXL_ENABLE_FUZZERS=OFF \
    -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_VIEWERS=OFF -Wno-dev >/dev/null
  ninja -C "$build" -j "$(nproc)" jxl_dec-static brotlidec-static brotlicommon-static hwy >/dev/null

  mkdir -p "$prefix/lib" "$prefix/include/jxl" "$prefix/licences"
  cp "$build/lib/libjxl_dec.a" "$prefix/lib/"
  cp "$build/third_party/brotli/libbrotlidec-static.a" "$prefix/lib/libbrotlidec.a"
  cp "$build/third_party/brotli/libbrotlicommon-static.a" "$prefix/lib/libbrotlicommon.a"
  cp "$build/third_party/highway/libhwy.a" "$prefix/lib/"
  cp "$source"lib/include/jxl/*.h "$build"/lib/include/jxl/*.h "$prefix/include/jxl/"
  cp "$source"LICENSE "$prefix/licences/libjxl.txt"
  cp "$source"PATENTS "$prefix/licences/libjxl-PATENTS.txt"
  cp "$(sourcedir highway highway)"LICENSE "$prefix/licences/highway.txt"
  cp "$(sourcedir brotli brotli)"LICENSE "$prefix/licences/brotli.txt"
}

# The archives buildjxl leaves, for the notices' list.
jxlarchives() {
  echo "lib/libjxl_dec.a libjxl jpeg-xl libjxl.txt libjxl-PATENTS.txt"
  echo "lib/libhwy.a highway highway highway.txt"
  echo "lib/libbrotlidec.a brotli brotli brotli.txt"
  echo "lib/libbrotlicommon.a brotli brotli brotli.txt"
}
