#!/usr/bin/env bash
# The Debian 13 packages on Debian 13 (trixie). In a minimal trixie root
# made from the archive this machine's apt uses, the Debian 13 amd64
# packages of build/release install with apt-get; the program there, linked
# with Debian 13's libraries, gives every agreement input the Debian 12
# build's answer, byte for byte; the library
# example builds against the installed development package (CMake and
# pkg-config) and writes the same grid; and the arm64 packages' dependencies
# resolve for arm64 there (apt-get --simulate).
#   scripts/test-trixie.sh prepare   makes the root, kept in build/trixie/root between runs
#   scripts/test-trixie.sh           the test; after scripts/test-release.sh and the normal build
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh
version=$(projectversion)~deb13
work=$PWD/build/trixie
root=$work/root
fail() { echo "test-trixie.sh: $*" >&2; exit 1; }

source scripts/debianroot.sh

if [ "${1:-}" = prepare ]; then
  makeroot trixie "$root"
  exit 0
fi

[ -f "$root/.complete" ] || fail "no Debian 13 root: run 'scripts/test-trixie.sh prepare' first"
program=build/test/imagetotxt testimages=build/test/tests/imagetotxt-testimages
[ -x "$program" ] && [ -x "$testimages" ] || fail "no Debian 12 build in build/test"
for package in imagetotxt libimagetotxt-dev; do
  for arch in amd64 arm64; do
    [ -f "build/release/${package}_${version}_$arch.deb" ] || fail "no build/release/${package}_${version}_$arch.deb: run scripts/test-release.sh first"
  done
done

inside=/tmp/imagetotxt-test
rm -rf "$root$inside"
mkdir -p "$root$inside/debs" "$root$inside/linux" "$root$inside/trixie"
cp build/release/*_"$version"_*.deb "$root$inside/debs/"
cp -r examples "$root$inside/"
enterroot "$root"

inroot apt-get update -q >/dev/null || fail "apt-get update in the Debian 13 root failed (is the archive reachable?)"
# A root kept from an earlier run may hold packages of the same version but another build.
inroot dpkg --purge libimagetotxt-dev imagetotxt >/dev/null 2>&1 || true
inroot apt-get install -y -q --no-install-recommends "$inside/debs/imagetotxt_${version}_amd64.deb" \
  "$inside/debs/libimagetotxt-dev_${version}_amd64.deb" g++ cmake make pkg-config lintian >"$work/install.log" 2>&1 ||
  fail "the amd64 packages don't install in Debian 13; see $work/install.log"
# Debian 13's lintian on all four Debian 13 packages.
inroot bash -c "lintian --fail-on error,warning $inside/debs/*_${version}_*.deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian in Debian 13 finds fault with the packages: $(cat "$work/lintian.log")"
grep -E '^(Setting up|Unpacking) (imagetotxt|libimagetotxt-dev|libpng16|libjpeg62-turbo|libtiff6|libwebp7|libheif)' "$work/install.log" | sed 's/^/  /'

# Every agreement input through both builds: the grid, or the report and status.
bash scripts/agreement-inputs.sh "$testimages" "$root$inside/inputs" >/dev/null
convertall() {  # PROGRAM INPUTS OUTPUTS SCRATCH
  local name status
  for input in "$2"/*; do
    name=$(basename "$input")
    rm -rf "$4" && mkdir -p "$4" && cp "$input" "$4/image.png"
    status=0
    (cd "$4" && "$1" 2>"$3/$name.err") || status=$?
    echo "$status" >>"$3/$name.err"
    [ ! -f "$4/image.txt" ] || mv "$4/image.txt" "$3/$name.txt"
  done
}
convertall "$PWD/$program" "$root$inside/inputs" "$root$inside/linux" "$work/scratch"
inroot bash -c "$(declare -f convertall); convertall /usr/bin/imagetotxt $inside/inputs $inside/trixie $inside/scratch"
count=$(ls "$root$inside/inputs" | wc -l)
# The one difference allowed: Debian 13's libpng (1.6.48) words a few of
# its refusals otherwise than Debian 12's (1.6.39). Both builds refuse these
# damaged PNGs as damaged PNG data; only libpng's own words after that
# differ. The README names the same files.
allowed="header-of-14-bytes.png missing_plte.png palette-after-transparency.png type-not-letters.png"
# Whether the answers LINUX and TRIXIE (report, then status) to input NAME
# differ only as allowed: one of those files, both refused as damaged PNG
# data with the same status.
allowedifference() {  # NAME LINUX TRIXIE
  [[ " $allowed " == *" $1 "* ]] && [ -f "$2" ] && [ -f "$3" ] &&
    [ "$(tail -n 1 "$2")" = "$(tail -n 1 "$3")" ] &&
    grep -q '^imagetotxt: image.png: damaged PNG data: ' "$2" && grep -q '^imagetotxt: image.png: damaged PNG data: ' "$3"
}
# Both sides of the allowance, on made-up answers, before it judges real ones.
mkdir -p "$work/allowance"
printf 'imagetotxt: image.png: damaged PNG data: %s\n1\n' "te[31]t: invalid chunk type" >"$work/allowance/twelve"
printf 'imagetotxt: image.png: damaged PNG data: %s\n1\n' "bad header (invalid type)" >"$work/allowance/thirteen"
printf 'imagetotxt: image.png: unsupported PNG data: %s\n1\n' "bad header (invalid type)" >"$work/allowance/unsupported"
printf '0\n' >"$work/allowance/converted"
allowedifference type-not-letters.png "$work/allowance/twelve" "$work/allowance/thirteen" ||
  fail "the allowance refuses libpng's other words for an allowed file"
for case in "basn2c08.png twelve thirteen" "type-not-letters.png twelve unsupported" "type-not-letters.png twelve converted" \
  "type-not-letters.png twelve missing"; do
  read -r name linux trixie <<<"$case"
  ! allowedifference "$name" "$work/allowance/$linux" "$work/allowance/$trixie" || fail "the allowance takes $case"
done
differing=0
diff -rq "$root$inside/linux" "$root$inside/trixie" >"$work/differences.txt" || true
while read -r line; do
  name=$(basename "$(awk '{ print $2 }' <<<"$line")")
  name=${name%.err}
  allowedifference "$name" "$root$inside/linux/$name.err" "$root$inside/trixie/$name.err" && continue
  echo "$line" >&2
  differing=$((differing + 1))
done <"$work/differences.txt"
[ "$differing" -eq 0 ] || fail "Debian 13 answers differently from Debian 12 for $differing of the $count inputs"
echo "test-trixie.sh: $count inputs, the same answers as the Debian 12 build (libpng's words aside for: $allowed)"

# The README's library example against the installed development package.
grid=$root$inside/example.txt
rm -rf "$work/scratch" && mkdir -p "$work/scratch" && cp examples/image.png "$work/scratch/"
(cd "$work/scratch" && "$OLDPWD/$program") && cp "$work/scratch/image.txt" "$grid"
inroot bash -c "set -e
  cmake -S $inside/examples/consumer -B $inside/consumer >/dev/null
  cmake --build $inside/consumer >/dev/null
  mkdir -p $inside/run-cmake $inside/run-pkgconfig
  cd $inside/run-cmake && $inside/consumer/consumer $inside/examples/image.png
  g++ -std=c++20 -o $inside/pcconsumer $inside/examples/consumer/main.cpp \$(pkg-config --cflags --libs imagetotxt)
  cd $inside/run-pkgconfig && $inside/pcconsumer $inside/examples/image.png" ||
  fail "the library example doesn't build or run against the installed development package"
cmp "$root$inside/run-cmake/image.txt" "$grid" || fail "the CMake-built example wrote another grid"
cmp "$root$inside/run-pkgconfig/image.txt" "$grid" || fail "the pkg-config-built example wrote another grid"
echo "test-trixie.sh: the library example builds with CMake and pkg-config and writes the same grid"

# The README's lines for the version installed and for uninstalling.
[ "$(inroot dpkg -s imagetotxt | grep '^Version')" = "Version: $version" ] || fail "dpkg -s does not give the version installed"
inroot apt-get remove -y -q imagetotxt libimagetotxt-dev >"$work/remove.log" 2>&1 || fail "the packages don't uninstall; see $work/remove.log"
[ ! -e "$root/usr/bin/imagetotxt" ] && [ ! -e "$root/usr/include/imagetotxt.h" ] || fail "uninstalling left the program or its header"

# The arm64 packages: their dependencies resolve for arm64 in Debian 13.
inroot dpkg --add-architecture arm64
inroot apt-get update -q >/dev/null || fail "apt-get update for arm64 in the Debian 13 root failed"
inroot apt-get install --simulate -q "$inside/debs/imagetotxt_${version}_arm64.deb" \
  "$inside/debs/libimagetotxt-dev_${version}_arm64.deb" >"$work/arm64.log" 2>&1 ||
  fail "the arm64 packages' dependencies don't resolve in Debian 13; see $work/arm64.log"
inroot dpkg --remove-architecture arm64 2>/dev/null || true
echo "test-trixie.sh: passed"
