#!/usr/bin/env bash
# Tests of what gets installed, each in a temporary folder:
#   package_test.sh consumer|manual|deb SOURCE_DIR BUILD_DIR
set -euo pipefail
what=$1 source=$2 build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "package_test: $what: $*" >&2; exit 1; }

# The grid the freshly built program gives for the sample image.
mkdir "$tmp/expected"
cp "$source/examples/image.png" "$tmp/expected/"
(cd "$tmp/expected" && "$build/imagetotxt")

case "$what" in
consumer)
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  # Through CMake's find_package ...
  cmake -S "$source/examples/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
  cmake --build "$tmp/consumer" >/dev/null
  mkdir "$tmp/run"
  (cd "$tmp/run" && "$tmp/consumer/consumer" "$source/examples/image.png")
  cmp "$tmp/run/image.txt" "$tmp/expected/image.txt" || fail "find_package consumer wrote another grid"
  # ... and through pkg-config.
  flags=$(PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" pkg-config --cflags --libs imagetotxt)
  # shellcheck disable=SC2086
  g++ -std=c++20 -o "$tmp/pcconsumer" "$source/examples/consumer/main.cpp" $flags
  mkdir "$tmp/pcrun"
  (cd "$tmp/pcrun" && "$tmp/pcconsumer" "$source/examples/image.png")
  cmp "$tmp/pcrun/image.txt" "$tmp/expected/image.txt" || fail "pkg-config consumer wrote another grid"
  ;;
manual)
  page="$source/man/imagetotxt.1"
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/warnings")
  [ ! -s "$tmp/warnings" ] || fail "man reports: $(cat "$tmp/warnings")"
  for section in NAME SYNOPSIS DESCRIPTION "OUTPUT FORMAT" "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section\$" <<<"$rendered" || fail "no section $section"
  done
  ;;
deb)
  (cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null)
  deb=$(ls "$tmp"/deb/*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libpng16-16 libjpeg62-turbo; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
  done
  dpkg-deb -x "$deb" "$tmp/root"
  [ -f "$tmp/root/usr/share/man/man1/imagetotxt.1" ] || [ -f "$tmp/root/usr/share/man/man1/imagetotxt.1.gz" ] \
    || fail "no manual page in the package"
  mkdir "$tmp/debrun"
  cp "$source/examples/image.png" "$tmp/debrun/"
  (cd "$tmp/debrun" && "$tmp/root/usr/bin/imagetotxt")
  cmp "$tmp/debrun/image.txt" "$tmp/expected/image.txt" || fail "packaged program wrote another grid"
  ;;
*) fail "unknown test" ;;
esac
echo "package_test: $what: passed"
