#!/usr/bin/env bash
# Writes the notices of a statically linked program: every library its
# link map names as linked in (archive members and start files), with the
# package it comes from, its version and its licence, the C and C++
# runtimes included.
#   staticnotices.sh MAP LIBRARIES_PREFIX BUILD_DIR VERSION OUTPUT PLATFORM
# PLATFORM is Linux or Windows. Files from Debian packages are named by
# dpkg; the libraries built here from Debian's sources (scripts/
# linux-libraries.sh, scripts/windows-libraries.sh) by the list of archives
# their build leaves in LIBRARIES_PREFIX/licences/archives, one a line: the
# archive (from the prefix), the library's name, its Debian source package
# and its licence files.
set -euo pipefail
map=$1 libraries=$2 build=$3 version=$4 output=$5 platform=$6
fail() { echo "staticnotices.sh: $*" >&2; exit 1; }
licences=$libraries/licences
[ -f "$licences/archives" ] || fail "no list of the archives built in $licences (rebuild the libraries)"

# The start files and the archives that gave members.
linked=$( {
  awk '$1 == "LOAD" && $2 ~ /\.o(bj)?$/ { print $2 }' "$map"
  awk '/^Archive member included/ { on = 1; next } /^(Allocating common symbols|Discarded input sections|Memory Configuration)/ { on = 0 }
       on && match($0, /^[^ \t(][^(]*\.a\(/) { print substr($0, 1, RLENGTH - 1) }' "$map"
} | sort -u)
[ -n "$linked" ] || fail "$map names no file linked in"

# The linker names files inside the build directory from there.
build=$(realpath -m "$build") libraries=$(realpath -m "$libraries")
packages=() built=()
for file in $linked; do
  case "$file" in /*) ;; *) file=$build/$file ;; esac
  file=$(realpath -m "$file")
  archive=${file#"$libraries"/}
  if [ "$archive" != "$file" ]; then
    line=$(awk -v archive="$archive" '$1 == archive' "$licences/archives")
    [ -n "$line" ] || fail "$file, linked into the program, is not in $licences/archives"
    built+=("$line")
    continue
  fi
  # The program's own objects, in the build directory.
  case "$file" in "$build"/*) continue ;; esac
  path=$(realpath "$file")
  package=$(dpkg-query -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    fail "no Debian package holds $path, linked into the program"
  [ -n "$package" ] || fail "no Debian package holds $path, linked into the program"
  packages+=("$package")
done
[ ${#packages[@]} -gt 0 ] && [ ${#built[@]} -gt 0 ] || fail "$map names no library built here or no Debian package linked in"
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
# One entry a library: archives of one library (brotli's decoder and common
# parts) name it once.
mapfile -t built < <(printf '%s\n' "${built[@]}" | sort -u -k 2)

# The package's own architecture-qualified entry where two are installed (multiarch).
packageversion() { dpkg-query -W -f='${Version}\n' "$1" | head -n 1; }
packagesource() { dpkg-query -W -f='${source:Package}\n' "$1" | head -n 1; }
# The packages linked in whose source is one of those given.
fromsource() {
  local package
  for package in "${packages[@]}"; do
    case " $* " in *" $(packagesource "$package") "*) printf '%s ' "$package" ;; esac
  done
}
ijg="  This software is based in part on the work of the Independent JPEG Group."

{
  echo "imagetotxt $version for $platform is linked statically: it contains these"
  echo "libraries, each under the licence given below."
  echo
  for line in "${built[@]}"; do
    read -r _ name source _ <<<"$line"
    echo "- $name $(cat "$licences/$source.version") (Debian's source package $source, built here)"
    # The sentence the IJG's licence asks of every program with its code.
    [ "$source" != libjpeg-turbo ] || echo "$ijg"
  done
  for package in "${packages[@]}"; do
    echo "- $package $(packageversion "$package") (Debian's source package $(packagesource "$package"))"
    [ "$(packagesource "$package")" != libjpeg-turbo ] || echo "$ijg"
  done
  glibc=$(fromsource glibc)
  if [ -n "$glibc" ]; then
    cat <<TEXT

The GNU C Library (${glibc% }, from Debian's source glibc) is under the GNU Lesser
General Public License, version 2.1 or later. It allows a program linked
with it statically to be passed on under the program's own terms, provided
you can relink the program with a changed library: the program's complete
source is published under the MIT licence (LICENSE), and
"bash scripts/release.sh" in it builds this program again from that source
with any C library installed in place of Debian's. Debian's source package
glibc of the version named above is the library's source.
TEXT
  fi
  mingw=$(fromsource mingw-w64)
  if [ -n "$mingw" ]; then
    cat <<TEXT

The MinGW-w64 runtime (${mingw% }, from Debian's source mingw-w64): the C
runtime, among it the gdtoa code that formats and reads numbers, the import
libraries of the Windows system DLLs, and winpthreads, MinGW-w64's POSIX
threads. Its copyright file, given whole below, holds the terms of each
part, the notice that gdtoa's licence asks to keep in the documentation
among them.
TEXT
  fi
  for package in "${packages[@]}"; do
    source=$(packagesource "$package")
    case "$source" in gcc-[0-9]* | gcc-mingw-w64) ;; *) continue ;; esac
    case " ${gccsources:-} " in *" $source "*) continue ;; esac
    gccsources="${gccsources:-} $source"
    cat <<TEXT

The GCC runtime libraries, libgcc and libstdc++ ($(fromsource "$source" | sed 's/ $//'),
from Debian's source $source), are under the GNU General Public License,
version 3, with the GCC Runtime Library Exception, which permits passing on
a program linked with them under terms of one's choice.
TEXT
  done
  for line in "${built[@]}"; do
    read -r _ name source first more <<<"$line"
    printf '\n\n==== %s ====\n\n' "$name"
    cat "$licences/$first"
    for file in $more; do
      printf '\n\n==== %s, %s ====\n\n' "$name" "$file"
      cat "$licences/$file"
    done
    if [ -f "$licences/$source.missing" ]; then
      printf '\n\n==== %s: older than the Linux build'"'"'s ====\n\n' "$source"
      cat "$licences/$source.missing"
    fi
  done
  # Each copyright file once: packages of one source may share theirs.
  declare -A given=()
  for package in "${packages[@]}"; do
    copyright=$(realpath -e "/usr/share/doc/$package/copyright" 2>/dev/null || realpath -e "/usr/share/doc/$package/copyright.gz" 2>/dev/null) ||
      fail "$package has no copyright file"
    if [ -n "${given[$copyright]:-}" ]; then
      printf '\n\n==== %s: as for %s ====\n' "$package" "${given[$copyright]}"
      continue
    fi
    given[$copyright]=$package
    printf '\n\n==== %s (Debian'"'"'s copyright file of the package) ====\n\n' "$package"
    case "$copyright" in *.gz) zcat "$copyright" ;; *) cat "$copyright" ;; esac
  done
  # The licence the C library's copyright file names and does not hold.
  if [ -n "$glibc" ]; then
    printf '\n\n==== The GNU Lesser General Public License, version 2.1 ====\n\n'
    cat /usr/share/common-licenses/LGPL-2.1
  fi
} >"$output"
