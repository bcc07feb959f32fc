# Sourced by the scripts that build the libraries of a static program
# (scripts/linux-libraries.sh, scripts/windows-libraries.sh), after
# scripts/debiansources.sh, with dir and prefix set and debiansources run:
#   buildheif TARGET CMAKE_ARGUMENTS...
# builds libheif with its HEVC decoder (libde265) and its AV1 decoder
# (dav1d), static, into prefix, for TARGET (x86_64, aarch64 or windows);
# the CMake arguments name the toolchain. libheif is Debian 12's source, the
# version the Linux build links (or the newest the archive still serves);
# libde265 and dav1d are Debian 13's, the newest the archive serves. Each
# with Debian's patches, and with no build path compiled in.
buildheif() {
  local target=$1
  shift
  fetchnewest dav1d libdav1d-dev
  fetchnewest libde265 libde265-dev
  fetch libheif libheif-dev
  # Fixes of the program's own to Debian's source, each named in the reference.
  local fix
  for fix in "$(dirname "${BASH_SOURCE[0]}")"/patches/libheif-*.patch; do
    patch -d "$(sourcedir libheif libheif)" -p1 -s <"$fix"
  done
  local jobs
  jobs=$(nproc)

  # dav1d builds with meson; a cross build is told its compiler and machine
  # in a file. Its assembly (nasm on x86-64, GNU as on arm64) is kept.
  local meson=(--prefix="$prefix" --libdir=lib --buildtype=release -Ddefault_library=static -Db_staticpic=true
    -Denable_tools=false -Denable_tests=false -Denable_examples=false -Denable_docs=false)
  local cross=$dir/build/meson-cross.txt
  mkdir -p "$dir/build"
  # crossfile TRIPLET SYSTEM CPU [SUFFIX]: the cross file for the compilers
  # of that GNU triplet (their names ending in SUFFIX).
  crossfile() {
    cat >"$cross" <<EOF
[binaries]
c = '$1-gcc${4:-}'
ar = '$1-ar'
strip = '$1-strip'
$([ "$2" != windows ] || echo "windres = '$1-windres'")
pkg-config = 'false'
[built-in options]
c_args = ['-ffile-prefix-map=$dir=.']
[host_machine]
system = '$2'
cpu_family = '$3'
cpu = '$3'
endian = 'little'
EOF
    meson+=(--cross-file "$cross")
  }
  case "$target" in
    x86_64) ;;
    aarch64) crossfile aarch64-linux-gnu linux aarch64 ;;
    windows) crossfile x86_64-w64-mingw32 windows x86_64 -posix ;;
    *) echo "heiflibraries.sh: unknown target '$target'" >&2; exit 2 ;;
  esac
  meson setup "$dir/build/dav1d" "$(sourcedir dav1d dav1d)" "${meson[@]}" >/dev/null
  ninja -C "$dir/build/dav1d" -j "$jobs" install >/dev/null

  # libde265: the library alone, no decoder program or encoder.
  cmake -S "$(sourcedir libde265 libde265)" -B "$dir/build/de265" "$@" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DENABLE_SDL=OFF -DENABLE_DECODER=OFF \
    -DENABLE_ENCODER=OFF >/dev/null
  cmake --build "$dir/build/de265" -j "$jobs" >/dev/null
  cmake --install "$dir/build/de265" >/dev/null

  # libheif with those two decoders built in: no plugins loaded from the
  # system, no encoder, no example program. Its colour conversion in floats
  # is compiled without fused multiply-add, as x86-64 compiles it, so that
  # arm64 rounds alike.
  CXXFLAGS="${CXXFLAGS:-} -ffp-contract=off" cmake -S "$(sourcedir libheif libheif)" -B "$dir/build/heif" "$@" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
    -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF \
    -DWITH_DEFLATE_HEADER_COMPRESSION=OFF \
    -DLIBDE265_INCLUDE_DIR="$prefix/include" -DLIBDE265_LIBRARY="$prefix/lib/libde265.a" \
    -DDAV1D_INCLUDE_DIR="$prefix/include" -DDAV1D_LIBRARY="$prefix/lib/libdav1d.a" >/dev/null
  cmake --build "$dir/build/heif" -j "$jobs" >/dev/null
  cmake --install "$dir/build/heif" >/dev/null

  cp "$(sourcedir dav1d dav1d)COPYING" "$prefix/licences/dav1d.txt"
  cp "$(sourcedir libde265 libde265)COPYING" "$prefix/licences/libde265.txt"
  cp "$(sourcedir libheif libheif)COPYING" "$prefix/licences/libheif.txt"
}

# The archives buildheif leaves, for the notices' list.
heifarchives() {
  echo "lib/libheif.a libheif libheif libheif.txt"
  echo "lib/libde265.a libde265 libde265 libde265.txt"
  echo "lib/libdav1d.a dav1d dav1d dav1d.txt"
}

# What the versions built lack of the Linux build's.
heiffixes() {
  namefixes libheif libheif1
  namefixes libde265 libde265-0
  # dav1d's library package is named by its ABI (libdav1d6 in Debian 12).
  namefixes dav1d "$(dpkg-query -W -f='${Package} ${source:Package}\n' 2>/dev/null | awk '$2 == "dav1d" && $1 ~ /^libdav1d[0-9]+$/ { print $1; exit }')"
}
