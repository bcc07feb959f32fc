# Sourced by the scripts that work inside a minimal Debian root of another
# release (the Debian 13 tests; the release, where the machine is not
# Debian 12), made with debootstrap from the archive the machine's own apt
# installs Debian from.
#   rootsources FROM TO   the apt sources of such a root (see below)
#   makeroot SUITE ROOT   makes the root once; kept between runs (ROOT/.complete)
#   enterroot ROOT        mounts /proc and /dev in it until the script ends
#   inroot COMMAND...     runs a command in the root entered, in an empty environment
# Before sourcing, define fail MESSAGE.

# The machine's Debian release, as a number (12, 13).
debianrelease() { (. /etc/os-release && echo "${VERSION_ID:-}"); }

# The archive the machine's own apt installs Debian from.
debianarchive() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { print ($2 ~ /^\[/ ? $3 : $2); exit }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || fail "no Debian archive in this machine's apt sources"
  echo "$uri"
}

# From apt's index targets ("deb SITE SUITE COMPONENT" lines on standard
# input), the apt sources of a root of release TO on a machine of release
# FROM: each of FROM's suites (FROM, FROM-updates, FROM-security) as TO's.
rootsources() {  # FROM TO
  awk -v from="$1" -v to="$2" '$1 == "deb" && from != "" && index($3, from) == 1 {
    print "deb", $2, to substr($3, length(from) + 1), $4 }' | sort -u
}

makeroot() {  # SUITE ROOT
  local suite=$1 root=$2 uri
  [ -f "$root/.complete" ] && return 0
  bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh" trixie  # debootstrap
  rm -rf "$root"
  mkdir -p "$root"
  uri=$(debianarchive)
  debootstrap --variant=minbase "$suite" "$root" "$uri" >"$root.debootstrap.log" 2>&1 ||
    fail "can't make a Debian $suite root from $uri (is the archive reachable?); see $root.debootstrap.log"
  # The suites a machine of that release installs from (its updates and
  # security suites too), from the archives this machine's apt names.
  apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' |
    rootsources "$( (. /etc/os-release && echo "${VERSION_CODENAME:-}") )" "$suite" >"$root.sources.list"
  [ ! -s "$root.sources.list" ] || mv "$root.sources.list" "$root/etc/apt/sources.list"
  touch "$root/.complete"
}

# /dev whole, /dev/pts among it (the progress tests open a terminal), kept
# from passing an unmount back to the machine's own.
# The libraries kept outside the checkout (scripts/librarycache.sh) are the
# root's too, at the same place: their keys name the compilers they were
# built with, so the root finds only those built with its own.
enterroot() {  # ROOT
  enteredroot=$1
  local cache=${IMAGETOTXT_LIBRARY_CACHE:-/var/cache/imagetotxt/libraries}
  mount -t proc proc "$enteredroot/proc"
  mount --rbind /dev "$enteredroot/dev"
  mount --make-rslave "$enteredroot/dev"
  cachedroot=""
  if mkdir -p "$cache" "$enteredroot/var/cache/imagetotxt/libraries" 2>/dev/null &&
    mount --bind "$cache" "$enteredroot/var/cache/imagetotxt/libraries"; then
    cachedroot=$enteredroot/var/cache/imagetotxt/libraries
  fi
  trap 'umount -R "$enteredroot/dev" 2>/dev/null; umount "$enteredroot/proc" 2>/dev/null; [ -z "$cachedroot" ] || umount "$cachedroot" 2>/dev/null || true' EXIT
}
inroot() {
  chroot "$enteredroot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"
}
