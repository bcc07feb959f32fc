#!/usr/bin/env bash
# Sets up and builds the release twice (scripts/release.sh), and checks that
# it is every file promised, and that the second run, programs rebuilt
# afresh, gives the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
version=$(projectversion)

bash scripts/release.sh >/dev/null
first=$(cat build/release/SHA256SUMS)
files=$(awk '{ print $2 }' <<<"$first" | LC_ALL=C sort | tr '\n' ' ')
expected="imagetotxt-$version-linux-aarch64.tar.gz imagetotxt-$version-linux-x86_64.tar.gz imagetotxt-$version-win64.zip"
for debian in 12 13; do
  for package in imagetotxt libimagetotxt-dev; do
    expected+=" ${package}_$version~deb${debian}_amd64.deb ${package}_$version~deb${debian}_arm64.deb"
  done
done
expected=$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "$expected" ] || { echo "test-release.sh: the release is $files, not $expected" >&2; exit 1; }
(cd build/release && sha256sum --quiet -c SHA256SUMS) || { echo "test-release.sh: SHA256SUMS does not hold" >&2; exit 1; }
# No build path inside any file of the release, programs included.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for file in build/release/*.tar.gz; do tar xzf "$file" -C "$tmp"; done
for file in build/release/*.deb; do dpkg-deb -x "$file" "$tmp/$(basename "$file" .deb)"; done
(cd "$tmp" && cmake -E tar xf "$OLDPWD"/build/release/*.zip)
# The checkout's path, or, off Debian 12, the one release.sh builds in inside its Debian 12 root.
for built in "$PWD" /usr/src/imagetotxt; do
  paths=$(grep -rlaF -- "$built" "$tmp" || true)
  [ -z "$paths" ] || { echo "test-release.sh: these release files hold the build path $built: $paths" >&2; exit 1; }
done
bash scripts/release.sh >/dev/null
second=$(cat build/release/SHA256SUMS)
if [ "$first" != "$second" ]; then
  echo "test-release.sh: a second build of the release differs:" >&2
  diff <(echo "$first") <(echo "$second") >&2
  exit 1
fi
echo "test-release.sh: passed; twice built, the same files:"
echo "$first"
