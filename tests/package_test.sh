#!/usr/bin/env bash
# Tests of what gets installed, each in a temporary folder:
#   package_test.sh consumer|manual|deb|deb-arm64|from-source|roots|librarycache SOURCE_DIR BUILD_DIR
# deb-arm64 cross-builds the arm64 packages; their program is not run here
# (a dynamic aarch64 program hangs in thread creation under qemu-user).
set -euo pipefail
what=$1 source=$2 build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "package_test: $what: $*" >&2; exit 1; }

# Builds the example consumer against the library installed under PREFIX,
# with CMake and with pkg-config, and checks the grid each one writes.
buildconsumers() {
  local prefix=$1 name=$2
  cmake -S "$source/examples/consumer" -B "$tmp/$name-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$tmp/$name-consumer" >/dev/null
  mkdir "$tmp/$name-run"
  (cd "$tmp/$name-run" && "$tmp/$name-consumer/consumer" "$source/examples/image.png")
  cmp "$tmp/$name-run/image.txt" "$tmp/expected/image.txt" || fail "find_package consumer wrote another grid"
  local flags
  flags=$(PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name imagetotxt.pc)") pkg-config --cflags --libs imagetotxt)
  # shellcheck disable=SC2086
  g++ -std=c++20 -o "$tmp/$name-pcconsumer" "$source/examples/consumer/main.cpp" $flags
  mkdir "$tmp/$name-pcrun"
  (cd "$tmp/$name-pcrun" && "$tmp/$name-pcconsumer" "$source/examples/image.png")
  cmp "$tmp/$name-pcrun/image.txt" "$tmp/expected/image.txt" || fail "pkg-config consumer wrote another grid"
}

# A program parsing untrusted files is hardened: full RELRO (the GNU_RELRO
# segment, bound at once), PIE, the stack protector and fortified C library
# calls, whose symbols it imports.
checkhardened() {
  local program=$1 dynamic symbols
  dynamic=$(readelf -dW "$program")
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program is not bound at once (no BIND_NOW)"
  grep -q 'Flags:.*PIE' <<<"$dynamic" || fail "$program is not PIE"
  readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$program has no GNU_RELRO segment"
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -q '__[a-z]*printf_chk' <<<"$symbols" || fail "$program has no fortified functions"
}

# The grid the freshly built program gives for the sample image.
mkdir "$tmp/expected"
cp "$source/examples/image.png" "$tmp/expected/"
(cd "$tmp/expected" && "$build/imagetotxt")

case "$what" in
consumer)
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  buildconsumers "$tmp/prefix" installed
  ;;
manual)
  page="$source/man/imagetotxt.1"
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/warnings")
  [ ! -s "$tmp/warnings" ] || fail "man reports: $(cat "$tmp/warnings")"
  for section in NAME SYNOPSIS DESCRIPTION "OUTPUT FORMAT" "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section\$" <<<"$rendered" || fail "no section $section"
  done
  ;;
deb | deb-arm64)
  arch=amd64
  [ "$what" = deb-arm64 ] && arch=arm64
  bash "$source/scripts/package.sh" "$tmp/package" "$arch" >/dev/null
  program=$(ls "$tmp"/package/imagetotxt_*_"$arch".deb)
  development=$(ls "$tmp"/package/libimagetotxt-dev_*_"$arch".deb)
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  for deb in "$program" "$development"; do
    report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian on $(basename "$deb"):
$report"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb") is not for $arch"
    dpkg-deb -x "$deb" "$tmp/root"
  done
  # The version names the Debian release the packages are built on.
  source "$source/scripts/debianroot.sh"
  version=$(sed -n 's/^project(imagetotxt VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")~deb$(debianrelease)
  for deb in "$program" "$development"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is version $(dpkg-deb -f "$deb" Version), not $version"
  done
  depends=$(dpkg-deb -f "$program" Depends)
  for library in libpng16-16 libjpeg62-turbo libtiff6 libwebp7 libheif1; do
    grep -q "$library" <<<"$depends" || fail "imagetotxt's Depends lacks $library: $depends"
  done
  depends=$(dpkg-deb -f "$development" Depends)
  [ "$depends" = "libpng-dev, libjpeg62-turbo-dev, libtiff-dev, libwebp-dev, libheif-dev, zlib1g-dev" ] || fail "libimagetotxt-dev's Depends: $depends"
  # Each package has its files and no other's.
  dpkg-deb -c "$program" | grep -q '/usr/include/' && fail "the program's package holds development files"
  dpkg-deb -c "$development" | grep -q '/usr/bin/' && fail "the development package holds the program"
  for file in usr/share/man/man1/imagetotxt.1.gz usr/share/doc/imagetotxt/copyright usr/share/doc/imagetotxt/changelog.gz \
    usr/share/doc/libimagetotxt-dev/copyright usr/share/doc/libimagetotxt-dev/changelog.gz usr/include/imagetotxt.h \
    "usr/lib/$multiarch/libimagetotxt.a" "usr/lib/$multiarch/pkgconfig/imagetotxt.pc"; do
    [ -f "$tmp/root/$file" ] || fail "no $file in the packages"
  done
  checkhardened "$tmp/root/usr/bin/imagetotxt"
  if [ "$arch" = arm64 ]; then
    # Built for arm64 against the arm64 libraries, which the Depends name.
    readelf -hW "$tmp/root/usr/bin/imagetotxt" | grep -q 'Machine:.*AArch64' || fail "the arm64 package's program is not for AArch64"
    # Branch protection marks each object compiled with it; the program as a
    # whole carries the mark only when every library linked does too.
    (mkdir "$tmp/objects" && cd "$tmp/objects" && ar x "$tmp/root/usr/lib/$multiarch/libimagetotxt.a" gridtext.cpp.o)
    readelf -nW "$tmp/objects/gridtext.cpp.o" | grep -q 'AArch64 feature: BTI, PAC' || fail "the arm64 library lacks branch protection"
  else
    mkdir "$tmp/debrun"
    cp "$source/examples/image.png" "$tmp/debrun/"
    (cd "$tmp/debrun" && "$tmp/root/usr/bin/imagetotxt")
    cmp "$tmp/debrun/image.txt" "$tmp/expected/image.txt" || fail "packaged program wrote another grid"
    # A HEIC and an AVIF through the release's libheif (linked in on Debian
    # 12, its decoders plugins on 13): the freshly built program's grid.
    mkdir "$tmp/heifrun" "$tmp/heifexpected"
    for image in grid-rotated.heic deep10.avif; do
      cp "$source/tests/data/heif/$image" "$tmp/heifrun/image.png"
      cp "$source/tests/data/heif/$image" "$tmp/heifexpected/image.png"
      (cd "$tmp/heifrun" && "$tmp/root/usr/bin/imagetotxt") || fail "the packaged program refused $image"
      (cd "$tmp/heifexpected" && "$build/imagetotxt")
      cmp "$tmp/heifrun/image.txt" "$tmp/heifexpected/image.txt" || fail "packaged program wrote another grid for $image"
    done
    buildconsumers "$tmp/root/usr" packaged
  fi
  ;;
from-source)
  # The README's commands for a build from source, as written but for the
  # build tree and the prefix, which go to this test's folder: the program a
  # plain CMake Release build makes, with no flags given, is hardened; the
  # installed one converts and has its manual page; the uninstalling line
  # leaves no file behind.
  commands=$(awk '/^### From source/ { found = 1 } found && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
    "$source/README.md" | sed -e "s|build/installed|$tmp/plain|g" -e "s|/usr/local|$tmp/prefix|g")
  grep -q '^cmake --install ' <<<"$commands" && grep -q '^xargs rm ' <<<"$commands" || fail "no From source commands in the README"
  (cd "$source" && bash -euo pipefail -c "$(grep -v '^xargs rm ' <<<"$commands")") >"$tmp/from-source.log" 2>&1 ||
    fail "the README's From source commands failed: $(tail -n 5 "$tmp/from-source.log")"
  checkhardened "$tmp/plain/imagetotxt"
  [ -f "$tmp/prefix/share/man/man1/imagetotxt.1.gz" ] || fail "no manual page installed"
  mkdir "$tmp/installedrun"
  cp "$source/examples/image.png" "$tmp/installedrun/"
  (cd "$tmp/installedrun" && "$tmp/prefix/bin/imagetotxt")
  cmp "$tmp/installedrun/image.txt" "$tmp/expected/image.txt" || fail "the installed program wrote another grid"
  (cd "$source" && bash -euo pipefail -c "$(grep '^xargs rm ' <<<"$commands")") || fail "the README's uninstalling line failed"
  left=$(find "$tmp/prefix" -type f)
  [ -z "$left" ] || fail "left after uninstalling: $left"
  ;;
roots)
  # The apt sources of a Debian root of another release: each suite of the
  # machine's release that Debian's archives give (the release, its updates,
  # its security suite) as the root's; another archive's suites left out.
  source "$source/scripts/debianroot.sh"
  sources=$(rootsources bookworm trixie <<'TARGETS'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
deb https://deb.nodesource.com/node_20.x nodistro main
deb-src http://deb.debian.org/debian bookworm main
TARGETS
)
  expected='deb http://deb.debian.org/debian trixie main
deb http://deb.debian.org/debian trixie-updates main
deb http://deb.debian.org/debian-security trixie-security main'
  [ "$sources" = "$expected" ] || fail "a Debian 13 root on Debian 12 would take: $sources"
  [ -z "$(rootsources "" trixie <<<"deb http://deb.debian.org/debian bookworm main")" ] ||
    fail "a machine of no known release gave a root sources"
  ;;
librarycache)
  # The libraries kept outside the checkout: the same inputs give the same
  # key, and a changed script or package version another; what is kept
  # under a key comes back whole into an empty prefix; an unknown key gives
  # nothing.
  IMAGETOTXT_LIBRARY_CACHE=$tmp/cache
  source "$source/scripts/librarycache.sh"
  printf 'one\n' >"$tmp/script"
  first=$(librarykey "$tmp/script" -- dpkg --)
  [ "$first" = "$(librarykey "$tmp/script" -- dpkg --)" ] || fail "the same inputs gave two keys"
  [ "$first" != "$(librarykey "$tmp/script" -- dpkg coreutils --)" ] || fail "another package gave the same key"
  printf 'two\n' >"$tmp/script"
  [ "$first" != "$(librarykey "$tmp/script" -- dpkg --)" ] || fail "a changed script gave the same key"
  prefix=$tmp/prefix
  mkdir -p "$prefix/lib" && printf 'archive' >"$prefix/lib/libx.a" && printf '%s\n' "$first" >"$prefix/built"
  tocache "$first"
  rm -rf "$prefix"
  fromcache "$first" >/dev/null || fail "the libraries kept were not found"
  [ "$(cat "$prefix/lib/libx.a")" = archive ] && [ "$(cat "$prefix/built")" = "$first" ] || fail "the libraries came back otherwise"
  ! fromcache 0123 >/dev/null || fail "an unknown key gave libraries"
  [ -z "$(find "$tmp/cache" -name '.kept.*')" ] || fail "a half-kept folder was left"
  ;;
*) fail "unknown test" ;;
esac
echo "package_test: $what: passed"
