# Sourced by the scripts that build libraries from Debian 12's own source
# packages, with Debian's patches applied, so that a program linking them
# decodes as the Linux build does, on whichever Debian release builds them.
# Before sourcing, set dir (the build tree's directory) and prefix (where the
# libraries are installed; their versions and licences go to prefix/licences).
#   debiansources       fetches the sources named, once per call
#   fetch SOURCE [BINARY]   the source of a package, into $apt/source/SOURCE
#   fetchnewest SOURCE BINARY   the same, Debian 13's version where it is newer
#   sourcedir SOURCE NAME   the directory the source unpacked to
#   namefixes SOURCE BINARY what the Linux build's newer version fixes

# The sources through a private sources list, lists and cache, so that the
# machine's own apt configuration stays as it is: source entries for the
# archives, suites and components the machine already installs from.
debiansources() {
  apt=$dir/apt
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/source"
  # Debian 12's suites of those archives, whichever release the machine
  # runs: the libraries are Debian 12's on every build.
  apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' |
    awk '$1 == "deb" { suite = $3; sub(/^[a-z]+/, "bookworm", suite); print "deb-src", $2, suite, $4 }' | sort -u >"$apt/sources.list"
  [ -s "$apt/sources.list" ] || { echo "$(basename "$0"): apt names no archive to take sources from" >&2; exit 1; }
  options=(-q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  apt-get "${options[@]}" update
  # Debian 13's suites too, for the libraries taken at Debian 13's newer
  # version where the archive serves it (fetchnewest).
  apt13=$dir/apt13
  rm -rf "$apt13"
  mkdir -p "$apt13/lists/partial" "$apt13/cache/archives/partial"
  sed 's/ bookworm/ trixie/' "$apt/sources.list" >"$apt13/sources.list"
  options13=(-q -o Dir::Etc::SourceList="$apt13/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt13/lists" -o Dir::Cache="$apt13/cache")
  apt-get "${options13[@]}" update
  # No build path in what the libraries compile in (__FILE__ in an assertion
  # or an error message): a release must not depend on where it was built.
  export CFLAGS="${CFLAGS:-} -ffile-prefix-map=$dir=."
  export CXXFLAGS="${CXXFLAGS:-} -ffile-prefix-map=$dir=."
}

# Downloads and unpacks SOURCE at VERSION through the apt OPTIONS given
# after them, into $apt/source/SOURCE; keeps its version as
# prefix/licences/SOURCE.version. False where the archive can't give it.
getsource() {
  local package=$1 version=$2
  shift 2
  rm -rf "$apt/source/$package"
  mkdir -p "$apt/source/$package"
  (cd "$apt/source/$package" && apt-get "$@" source --only-source "$package=$version" >/dev/null 2>&1) || return 1
  mkdir -p "$prefix/licences"
  # The source's file names leave out the epoch.
  ls "$apt"/source/"$package"/*.dsc | sed 's/.*_\(.*\)\.dsc$/\1/' >"$prefix/licences/$package.version"
}

# The version the Linux build links, where the archive still has it; else
# the newest whose files the archive can give (a mirror may lack some).
# Without BINARY (a library no Linux build links from the system), the newest.
fetch() {
  local package=$1 binary=${2:-} version
  for version in $([ -z "$binary" ] || dpkg-query -W -f='${source:Version}' "$binary:$(dpkg --print-architecture)" 2>/dev/null || true) \
    $(apt-cache "${options[@]}" showsrc --only-source "$package" | awk '/^Version:/ { print $2 }' | sort -rVu); do
    if getsource "$package" "$version" "${options[@]}"; then
      echo "$(basename "$0"): $package $version"
      return
    fi
  done
  echo "$(basename "$0"): no source of $package could be fetched" >&2
  exit 1
}
sourcedir() { ls -d "$apt/source/$1/$2"-*/; }

# The newest version whose files Debian 13's suites give, where they give
# one; else as fetch takes it.
fetchnewest() {
  local package=$1 binary=$2 version
  for version in $(apt-cache "${options13[@]}" showsrc --only-source "$package" | awk '/^Version:/ { print $2 }' | sort -rVu); do
    if getsource "$package" "$version" "${options13[@]}"; then
      echo "$(basename "$0"): $package $version (Debian 13)"
      return
    fi
  done
  fetch "$package" "$binary"
}

# Where the version built here is older than the one the Linux build links
# (the archive no longer gives the newer one's source), the fixes between
# the two, from the installed Linux package's own changelog: printed, and
# kept as prefix/licences/SOURCE.missing for the release's notices. Done on
# every run, since the Linux packages may have moved on since the libraries
# were built.
namefixes() {
  local package=$1 binary=$2 taken linux changelog
  # The machine's own architecture: another one's package (multiarch) may be installed beside it.
  linux=$(dpkg-query -W -f='${Version}\n' "$binary:$(dpkg --print-architecture)" 2>/dev/null | head -n 1 || true)
  # The source's file names leave out the epoch, which both share.
  taken=$(cat "$prefix/licences/$package.version")
  case "$linux" in *:*) taken=${linux%%:*}:$taken ;; esac
  rm -f "$prefix/licences/$package.missing"
  [ -n "$linux" ] && dpkg --compare-versions "$taken" lt "$linux" || return 0
  changelog=/usr/share/doc/$binary/changelog.Debian.gz
  {
    echo "$package $taken is built here; the Linux build links $linux. Debian's changelog of the versions between:"
    echo
    zcat "$changelog" 2>/dev/null | awk -v stop="$package ($taken)" 'index($0, stop) == 1 { exit } { print }'
  } >"$prefix/licences/$package.missing"
  echo "$(basename "$0"): $package $taken is older than the Linux build's $linux; it lacks:" >&2
  sed 's/^/  /' "$prefix/licences/$package.missing" >&2
}

# libtiff with only the codecs the program reads (none, LZW, PackBits,
# Deflate, JPEG): every other compression is refused in the same words on
# every build. Built with the CMake arguments given, which name the
# toolchain, the prefix, libdeflate, libjpeg and zlib.
buildtiff() {
  cmake -S "$(sourcedir tiff tiff)" -B "$dir/build/tiff" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dpixarlog=OFF -Dthunder=OFF -Dnext=OFF \
    -Dlogluv=OFF -Dccitt=OFF -Dmdi=OFF -Dold-jpeg=OFF -Djpeg12=OFF -Dlibdeflate=ON -Djpeg=ON -Dzlib=ON "$@" >/dev/null
  cmake --build "$dir/build/tiff" -j "$(nproc)" >/dev/null
  cmake --install "$dir/build/tiff" >/dev/null
  cp "$(sourcedir tiff tiff)LICENSE.md" "$prefix/licences/libtiff.md"
}
