# Sourced by the scripts that build the libraries of a static program
# (scripts/linux-libraries.sh, scripts/windows-libraries.sh), after
# scripts/debiansources.sh, with prefix set and debiansources run. The
# libraries built are kept between runs outside the checkout, so that a
# fresh clone (as CI makes) doesn't build them again: in
# $IMAGETOTXT_LIBRARY_CACHE (by default /var/cache/imagetotxt/libraries),
# one folder per key. The key is a hash of everything that decides what the
# libraries are: the build scripts and patches, the installed versions of
# the compilers, tools and libraries they are built with, and the source
# versions the archive serves. Anything else changed builds them afresh.
#   librarykey FILES... -- PACKAGES... -- SOURCE BINARY [SOURCE BINARY...]
#   fromcache KEY   the libraries kept under KEY into prefix; false where none are
#   tocache KEY     prefix's libraries kept under KEY

librarycache=${IMAGETOTXT_LIBRARY_CACHE:-/var/cache/imagetotxt/libraries}

librarykey() {
  local files=() packages=() sources=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do files+=("$1"); shift; done
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do packages+=("$1"); shift; done
  shift
  sources=("$@")
  {
    cat "${files[@]}"
    # A package not installed gives its name alone, which is part of the key too.
    dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' "${packages[@]}" 2>&1
    # Each source's versions the two suites serve, and the installed binary
    # package's (fetch and fetchnewest choose among those).
    while [ ${#sources[@]} -gt 0 ]; do
      echo "${sources[0]}:" \
        "$(dpkg-query -W -f='${source:Version}' "${sources[1]}:$(dpkg --print-architecture)" 2>/dev/null || true)" \
        $(apt-cache "${options[@]}" showsrc --only-source "${sources[0]}" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -Vu) \
        $(apt-cache "${options13[@]}" showsrc --only-source "${sources[0]}" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -Vu)
      sources=("${sources[@]:2}")
    done
  } | sha256sum | cut -c 1-32
}

fromcache() {
  [ -f "$librarycache/$1/built" ] || return 1
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp -a "$librarycache/$1/." "$prefix/"
  echo "$(basename "$0"): the libraries kept in $librarycache/$1"
}

# Written to a folder of its own and renamed, so that a run stopped halfway
# or two runs at once leave no half-kept libraries. A cache that can't be
# written (another user's) is left alone.
tocache() {
  local kept
  mkdir -p "$librarycache" 2>/dev/null && [ -w "$librarycache" ] || return 0
  [ -d "$librarycache/$1" ] && return 0
  kept=$(mktemp -d "$librarycache/.kept.XXXXXX")
  cp -a "$prefix/." "$kept/"
  mv -T "$kept" "$librarycache/$1" 2>/dev/null || rm -rf "$kept"
}

# The packages that hold the compilers named, through the links a name like
# gcc leads by (gcc to gcc-12), for the key: their versions carry Debian's
# revision.
ownerof() {
  local name
  for name; do
    dpkg -S "$(readlink -f "$(command -v "$name")")" 2>/dev/null | cut -d: -f1
  done
}
