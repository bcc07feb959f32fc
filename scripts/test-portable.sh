#!/usr/bin/env bash
# Sets up, builds the portable Linux programs and tests them where they run:
# - each archive holds the program, statically linked, with the README, the
#   manual page, the licence and the notices of what is linked into it;
# - the x86_64 program is hardened, and converts in an otherwise empty root
#   directory (a chroot, when run as root);
# - the aarch64 program, under qemu-user, gives exactly the x86_64 program's
#   grid or report for every agreement input, and so does the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/environment.sh

bash scripts/setup.sh build test arm64
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/test -j "$(nproc)" --target imagetotxt-program imagetotxt-testimages >/dev/null
bash scripts/portable.sh x86_64 >/dev/null
bash scripts/portable.sh aarch64 >/dev/null
version=$(projectversion)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The archives as a user unpacks them.
for arch in x86_64 aarch64; do
  name=imagetotxt-$version-linux-$arch
  archive=build/portable-$arch/program/$name.tar.gz
  listing=$(tar tzf "$archive" | sort | tr '\n' ' ')
  expected="$name/LICENSE $name/README.md $name/REFERENCE.md $name/THIRD-PARTY-NOTICES.txt $name/imagetotxt $name/imagetotxt.1 "
  [ "$listing" = "$expected" ] || fail "$archive holds: $listing"
  owners=$(tar tvzf "$archive" | awk '{ print $2 }' | sort -u)
  [ "$owners" = root/root ] || fail "$archive's members belong to $owners"
  tar xzf "$archive" -C "$tmp"
  cmp -s "$tmp/$name/LICENSE" LICENSE || fail "$name/LICENSE is not the licence"
  description=$(file -b "$tmp/$name/imagetotxt")
  machine=x86-64
  [ "$arch" = aarch64 ] && machine="ARM aarch64"
  case "$description" in
    *"$machine"*static-pie\ linked*) ;;
    *) fail "$name/imagetotxt is not a static $machine program: $description" ;;
  esac
  # The GCC that built it, as the machine has it.
  compiler=g++
  [ "$arch" = aarch64 ] && compiler=aarch64-linux-gnu-g++
  gccmajor=$("$compiler" -dumpversion | cut -d. -f1)
  # Every library linked in, the C and C++ runtimes among them, with its licence.
  notices=$tmp/$name/THIRD-PARTY-NOTICES.txt
  for needed in "- libtiff 4." "- libpng-dev 1.6." "- libjpeg62-turbo-dev " "- libwebp-dev 1." "- zlib1g-dev " \
    "- libdeflate-dev 1." "- libc6-dev 2." "- libstdc++-$gccmajor-dev" "based in part on the work of the Independent JPEG Group" \
    "==== libtiff ====" "Sam Leffler" "The PNG Reference Library is supplied" "Jean-loup Gailly and Mark Adler" \
    "GCC Runtime Library Exception" "GNU LESSER GENERAL PUBLIC LICENSE" "Version 2.1, February 1999"; do
    grep -qF -- "$needed" "$notices" || fail "$name/THIRD-PARTY-NOTICES.txt lacks '$needed'"
  done
  # The GCC runtime named by the source it was built from: the cross compiler's for aarch64.
  gccsource=gcc-$gccmajor
  [ "$arch" = aarch64 ] && gccsource=gcc-$gccmajor-cross
  grep -qF -- "from Debian's source $gccsource)," "$notices" || fail "$name/THIRD-PARTY-NOTICES.txt does not name the GCC runtime's source $gccsource"
done

# Hardened as the packages are: PIE, full RELRO bound at once, the stack
# protector and fortified calls (seen in the unstripped program's symbols).
program=build/portable-x86_64/program/imagetotxt
readelf -hW "$program" | grep -q 'Type:.*DYN' || fail "the x86_64 program is not position independent"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the x86_64 program has no GNU_RELRO segment"
readelf -dW "$program" | grep -q BIND_NOW || fail "the x86_64 program is not bound at once"
symbols=$(nm "$program")
grep -q ' __stack_chk_fail$' <<<"$symbols" || fail "the x86_64 program has no stack protector"
grep -q ' __[a-z]*printf_chk$' <<<"$symbols" || fail "the x86_64 program has no fortified functions"
# Control-flow protection, as each architecture has it, marks the program's
# own objects (the program as a whole only where every library linked has it).
mkdir "$tmp/objects"
for arch in x86_64 aarch64; do
  (cd "$tmp/objects" && ar x "$OLDPWD/build/portable-$arch/program/libimagetotxt.a" gridtext.cpp.o && mv gridtext.cpp.o "$arch.o")
done
readelf -nW "$tmp/objects/x86_64.o" | grep -q 'x86 feature: IBT, SHSTK' || fail "the x86_64 program's code lacks CET (-fcf-protection)"
readelf -nW "$tmp/objects/aarch64.o" | grep -q 'AArch64 feature: BTI, PAC' || fail "the aarch64 program's code lacks branch protection"

# The sample's grid, from the Linux build.
mkdir "$tmp/expected"
cp examples/image.png "$tmp/expected/"
(cd "$tmp/expected" && "$OLDPWD/build/test/imagetotxt")

# An empty root directory holding only the program and image.png.
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$tmp/root"
  cp "$tmp/imagetotxt-$version-linux-x86_64/imagetotxt" examples/image.png "$tmp/root/"
  chroot "$tmp/root" /imagetotxt || fail "the x86_64 program failed in an empty root directory"
  cmp -s "$tmp/root/image.txt" "$tmp/expected/image.txt" || fail "the x86_64 program's grid in a chroot differs"
  [ "$(ls "$tmp/root" | tr '\n' ' ')" = "image.png image.txt imagetotxt " ] || fail "the chroot holds: $(ls "$tmp/root")"
else
  echo "test-portable.sh: not root, so the run in an empty root directory (chroot) is left out" >&2
fi

# One image, one answer: each build's grid (NAME.txt) or report (NAME.err).
bash scripts/agreement-inputs.sh build/test/tests/imagetotxt-testimages "$tmp/inputs"
outcomes() {
  local out=$1 run=$1-run input name
  shift
  mkdir "$out" "$run"
  for input in "$tmp"/inputs/*; do
    name=$(basename "$input")
    cp "$input" "$run/image.png"
    rm -f "$run/image.txt"
    if (cd "$run" && timeout -s KILL 120 "$@" 2>"$out/$name.err"); then
      mv "$run/image.txt" "$out/$name.txt"
      rm "$out/$name.err"
    fi
  done
}
# The native runs on one core while the emulated one takes the other.
( outcomes "$tmp/linux" "$PWD/build/test/imagetotxt"
  outcomes "$tmp/x86_64" "$tmp/imagetotxt-$version-linux-x86_64/imagetotxt" ) &
native=$!
outcomes "$tmp/aarch64" qemu-aarch64-static "$tmp/imagetotxt-$version-linux-aarch64/imagetotxt"
wait "$native"
inputs=$(ls "$tmp/inputs" | wc -l)
grids=$(ls "$tmp/x86_64" | grep -c '\.txt$' || true)
[ "$grids" -gt 100 ] && [ "$grids" -lt "$inputs" ] || fail "of $inputs inputs $grids became grids: not the mix of grids and refusals meant"
diff -r "$tmp/x86_64" "$tmp/aarch64" >"$tmp/arch.diff" || fail "the aarch64 program disagrees with the x86_64 one: $(head -c 2000 "$tmp/arch.diff")"
diff -r "$tmp/linux" "$tmp/x86_64" >"$tmp/build.diff" || fail "the portable program disagrees with the Linux build: $(head -c 2000 "$tmp/build.diff")"

[ "$failures" -eq 0 ] || exit 1
echo "test-portable.sh: passed ($inputs inputs, $grids grids, on x86_64 and aarch64)"
