#!/usr/bin/env bash
# Sets up and builds every release file into build/release/: the Debian
# packages for Debian 12 and for Debian 13, each for amd64 and arm64, the
# portable Linux programs for x86_64 and aarch64, the Windows zip, and
# SHA256SUMS. Every file date is the time of the commit built
# (SOURCE_DATE_EPOCH), so two runs on one commit give the same files. Built
# on another release than Debian 12, it is built in a Debian 12 root
# (debootstrap, from the archive the machine's apt uses); the Debian 13
# packages are built in a Debian 13 root, kept in build/trixie/ (where the
# Debian 13 tests use it too).
#   scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
source scripts/debianroot.sh
fail() { echo "release.sh: $*" >&2; exit 1; }

# A release is the same bytes whichever Debian builds it: its packages name
# Debian 12's libraries, and its programs are built by Debian 12's compilers.
# On another release the checkout (with its history, for the commit's date)
# is built in a Debian 12 root, kept in build/bookworm/ with the libraries
# it built, and its release copied out.
inside=/usr/src/imagetotxt  # the release test looks for this path in the files too
# The checkout, with its history but without its builds, into ROOT at $inside;
# the builds made there before are kept.
copyin() {  # ROOT
  mkdir -p "$1$inside"
  find "$1$inside" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  tar -C . --exclude=./build -cf - . | tar -C "$1$inside" --no-same-owner -xf -
}
if [ "$(debianrelease)" != 12 ]; then
  root=$PWD/build/bookworm/root
  makeroot bookworm "$root"
  copyin "$root"
  enterroot "$root"
  inroot bash "$inside/scripts/release.sh"
  rm -rf build/release
  cp -r "$root$inside/build/release" build/release
  exit 0
fi

bash scripts/setup.sh release
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) ||
  { echo "release.sh: a release is built from a git checkout, whose last commit gives its date" >&2; exit 1; }
export SOURCE_DATE_EPOCH
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "release.sh: warning: files differ from the commit $(git rev-parse --short HEAD); the release is not that commit's" >&2
version=$(projectversion)

# Every program is built afresh each time; the libraries built from source
# for the static programs are kept between runs.
work=build/release-work
rm -rf "$work" build/portable-x86_64/program build/portable-aarch64/program
bash scripts/package.sh "$work/deb-amd64" amd64
bash scripts/package.sh "$work/deb-arm64" arm64
# Debian 13 names other versions of the libraries (libtiff6 4.7, libheif1
# 1.23 with its decoders as plugins), so its packages are built there,
# against them.
trixie=$PWD/build/trixie/root
makeroot trixie "$trixie"
copyin "$trixie"
enterroot "$trixie"
for arch in amd64 arm64; do
  rm -rf "$trixie$inside/build/deb-$arch"
  inroot SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" bash "$inside/scripts/package.sh" "$inside/build/deb-$arch" "$arch" \
    >"$work/deb13-$arch.log" 2>&1 || fail "the Debian 13 $arch packages failed to build; see $work/deb13-$arch.log"
  mkdir -p "$work/deb13-$arch"
  cp "$trixie$inside/build/deb-$arch"/*.deb "$work/deb13-$arch/"
done
bash scripts/portable.sh x86_64
bash scripts/portable.sh aarch64
bash scripts/build-windows.sh "$work/windows" program

release=build/release
rm -rf "$release"
mkdir -p "$release"
cp "$work"/deb-amd64/*.deb "$work"/deb-arm64/*.deb "$work"/deb13-amd64/*.deb "$work"/deb13-arm64/*.deb \
  build/portable-x86_64/program/imagetotxt-"$version"-linux-x86_64.tar.gz \
  build/portable-aarch64/program/imagetotxt-"$version"-linux-aarch64.tar.gz \
  "$work"/windows/imagetotxt-"$version"-win64.zip "$release/"
(cd "$release" && sha256sum -- * >SHA256SUMS)
echo "Release $version ($(git rev-parse --short HEAD)) in $release:"
cat "$release/SHA256SUMS"
