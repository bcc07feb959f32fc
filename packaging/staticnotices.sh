#!/usr/bin/env bash
# Writes the notices of the statically linked program: every library its
# link map names as linked in (archive members and start files), with the
# package it comes from, its version and its licence, the C and C++
# runtimes included.
#   staticnotices.sh MAP LIBRARIES_PREFIX BUILD_DIR VERSION OUTPUT
# Files from Debian packages are named by dpkg; libtiff, built here from
# Debian's source (scripts/linux-libraries.sh), by LIBRARIES_PREFIX/licences.
set -euo pipefail
map=$1 libraries=$2 build=$3 version=$4 output=$5
fail() { echo "staticnotices.sh: $*" >&2; exit 1; }

# The start files and the archives that gave members.
linked=$( {
  awk '$1 == "LOAD" && $2 ~ /\.o$/ { print $2 }' "$map"
  awk '/^Archive member included/ { on = 1; next } /^(Allocating common symbols|Discarded input sections|Memory Configuration)/ { on = 0 }
       on && match($0, /^\/[^(]*\.a\(/) { print substr($0, 1, RLENGTH - 1) }' "$map"
} | sort -u)
[ -n "$linked" ] || fail "$map names no file linked in"

packages=() built=()
for file in $linked; do
  case "$file" in
    # The program's own objects, named from the build directory or in it.
    [^/]* | "$build"/*) continue ;;
    "$libraries"/lib/libtiff.a) built+=(tiff); continue ;;
  esac
  path=$(realpath "$file")
  package=$(dpkg-query -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    fail "no Debian package holds $path, linked into the program"
  [ -n "$package" ] || fail "no Debian package holds $path, linked into the program"
  packages+=("$package")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

# The package's own architecture-qualified entry where two are installed (multiarch).
packageversion() { dpkg-query -W -f='${Version}\n' "$1" | head -n 1; }
packagesource() { dpkg-query -W -f='${source:Package}\n' "$1" | head -n 1; }

{
  echo "imagetotxt $version for Linux is linked statically: it contains these"
  echo "libraries, each under the licence given below."
  echo
  for library in "${built[@]}"; do
    echo "- lib$library $(cat "$libraries/licences/$library.version") (Debian's source package $library, built with only the codecs read)"
  done
  for package in "${packages[@]}"; do
    echo "- $package $(packageversion "$package") (Debian's source package $(packagesource "$package"))"
    # The sentence the IJG's licence asks of every program with its code.
    [ "$(packagesource "$package")" != libjpeg-turbo ] ||
      echo "  This software is based in part on the work of the Independent JPEG Group."
  done
  cat <<'TEXT'

The GNU C Library (libc6-dev, from Debian's source glibc) is under the GNU Lesser
General Public License, version 2.1 or later. It allows a program linked
with it statically to be passed on under the program's own terms, provided
you can relink the program with a changed library: the program's complete
source is published under the MIT licence (LICENSE), and
"bash scripts/release.sh" in it builds this program again from that source
with any C library installed in place of Debian's. Debian's source package
glibc of the version named above is the library's source.

The GCC runtime libraries (libgcc and libstdc++, the packages of
Debian's source gcc-12) are under the GNU General Public License, version 3, with
the GCC Runtime Library Exception, which permits passing on a program linked
with them under terms of one's choice.
TEXT
  for library in "${built[@]}"; do
    printf '\n\n==== lib%s ====\n\n' "$library"
    cat "$libraries/licences/lib$library.md"
    if [ -f "$libraries/licences/$library.missing" ]; then
      printf '\n\n==== lib%s: older than the Linux packages'"'"' ====\n\n' "$library"
      cat "$libraries/licences/$library.missing"
    fi
  done
  # Each copyright file once: packages of one source may share theirs.
  declare -A given=()
  for package in "${packages[@]}"; do
    copyright=$(realpath -e "/usr/share/doc/$package/copyright") || fail "$package has no copyright file"
    if [ -n "${given[$copyright]:-}" ]; then
      printf '\n\n==== %s: as for %s ====\n' "$package" "${given[$copyright]}"
      continue
    fi
    given[$copyright]=$package
    printf '\n\n==== %s (Debian'"'"'s copyright file of the package) ====\n\n' "$package"
    cat "$copyright"
  done
  # The licence the C library's copyright file names and does not hold.
  printf '\n\n==== The GNU Lesser General Public License, version 2.1 ====\n\n'
  cat /usr/share/common-licenses/LGPL-2.1
} >"$output"
