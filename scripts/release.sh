#!/usr/bin/env bash
# Sets up and builds every release file into build/release/: the Debian
# packages for amd64 and arm64, the portable Linux programs for x86_64 and
# aarch64, the Windows zip, and SHA256SUMS. Every file date is the time of
# the commit built (SOURCE_DATE_EPOCH), so two runs on one commit give the
# same files.
#   scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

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
bash scripts/portable.sh x86_64
bash scripts/portable.sh aarch64
bash scripts/build-windows.sh "$work/windows" program

release=build/release
rm -rf "$release"
mkdir -p "$release"
cp "$work"/deb-amd64/*.deb "$work"/deb-arm64/*.deb \
  build/portable-x86_64/program/imagetotxt-"$version"-linux-x86_64.tar.gz \
  build/portable-aarch64/program/imagetotxt-"$version"-linux-aarch64.tar.gz \
  "$work"/windows/imagetotxt-"$version"-win64.zip "$release/"
(cd "$release" && sha256sum -- * >SHA256SUMS)
echo "Release $version ($(git rev-parse --short HEAD)) in $release:"
cat "$release/SHA256SUMS"
