#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that the named jobs need and
# that are not installed yet; installs nothing already present. The build
# job then builds the libjxl decoder the program links (scripts/jxl.sh),
# once.
#   scripts/setup.sh build [test] [package] [bench] [fuzz] [windows] [arm64] [static] [release] [trixie]
# arm64 adds Debian's arm64 architecture (multiarch) for its libraries.
set -euo pipefail
source "$(dirname "$0")/environment.sh"

# The major version of the clang that Debian's clang package brings, installed or not.
clangmajor() {
  local major
  major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  if [ -z "$major" ]; then  # no package lists yet
    apt-get update -q >/dev/null
    major=$(apt-cache depends clang | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  echo "$major"
}

packages=()
for job in "$@"; do
  case "$job" in
    # What builds libjxl's decoder from Debian's source, too: dpkg-source and what it unpacks with, ninja.
    build) packages+=(g++ make cmake libpng-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libheif-dev zlib1g-dev
                      dpkg-dev patch xz-utils ninja-build) ;;
    test) packages+=(libgtest-dev pkg-config man-db dpkg-dev file lintian) ;;
    package) packages+=(dpkg-dev file) ;;
    # cjxl writes the benchmark's JPEG XL images.
    bench) packages+=(libbenchmark-dev python3 libjxl-tools) ;;
    # libFuzzer's runtime is in the package of the clang Debian's clang depends on (14 in Debian 12, 19 in 13).
    fuzz) packages+=(clang "libclang-rt-$(clangmajor)-dev" libspng-dev pkg-config) ;;
    arm64) packages+=(cmake make g++-aarch64-linux-gnu qemu-user-static dpkg-dev file libpng-dev:arm64 libjpeg62-turbo-dev:arm64
                      libtiff-dev:arm64 libwebp-dev:arm64 libheif-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64) ;;
    release) packages+=(git dpkg-dev file) ;;
    # What builds the static programs' libraries: dav1d's build system and its x86 assembler.
    static) packages+=(meson ninja-build nasm) ;;
    trixie) packages+=(debootstrap) ;;
    windows) packages+=(cmake make meson ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest dpkg-dev nasm libz-mingw-w64-dev xvfb x11-utils) ;;
    *) echo "setup.sh: unknown job '$job' (build, test, package, bench, fuzz, windows, arm64, static, release, trixie)" >&2; exit 2 ;;
  esac
done

# libjxl's decoder, once the packages are there.
jxl() {
  case " $* " in *" build "*) bash "$(dirname "$0")/jxl.sh" ;; esac
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  jxl "$@"
  exit 0
fi

echo "setup.sh: installing ${missing[*]}"
case " ${missing[*]}" in
  *:arm64*) dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
esac
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
jxl "$@"
