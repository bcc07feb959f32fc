#!/usr/bin/env bash
# The Windows release as a user gets it, under Wine: the zip that cpack makes
# holds the program, the README and reference, the guide for Windows users, the licence and the notices of the libraries
# linked into the program, and nothing else; unpacked
# into a folder of its own, the program converts the sample image as the
# Linux build does, and carries its version and manifest.
#   release_test.sh WINE CPACK CPACK_CONFIG CMAKE VERSION VERSIONINFO.exe SOURCE_DIR LINUX_OUTCOMES_DIR LICENCES_DIR
set -uo pipefail
wine=$1 cpack=$2 config=$3 cmake=$4 version=$5 versioninfo=$6 source=$7 linuxoutcomes=$8 licences=$9
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

"$cpack" --config "$config" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; exit 1; }
zip="$tmp/package/imagetotxt-$version-win64.zip"
[ -f "$zip" ] || { fail "no $zip: $(ls "$tmp/package")"; exit 1; }
folder=imagetotxt-$version-win64
listing=$(cd "$tmp" && "$cmake" -E tar tf "$zip" | sort | tr '\n' ' ')
expected="$folder/LICENSE.txt $folder/README.md $folder/README.txt $folder/REFERENCE.md $folder/THIRD-PARTY-NOTICES.txt $folder/imagetotxt.exe "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"

mkdir "$tmp/unpacked" "$tmp/run"
(cd "$tmp/unpacked" && "$cmake" -E tar xf "$zip") || fail "can't unpack the zip"
exe="$tmp/unpacked/$folder/imagetotxt.exe"
cmp -s "$tmp/unpacked/$folder/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt is not the licence"
# The guide for Windows users: Windows text (every line ends in CR LF), of
# this version, telling how to start the program and where the licences are.
guide="$tmp/unpacked/$folder/README.txt"
[ "$(grep -c $'\r$' "$guide")" -eq "$(wc -l <"$guide")" ] && [ "$(wc -l <"$guide")" -gt 20 ] || fail "README.txt is not CR LF text"
for needed in "imagetotxt $version for Windows" "Double-click imagetotxt.exe" "image.png" "THIRD-PARTY-NOTICES.txt"; do
  grep -qF -- "$needed" "$guide" || fail "README.txt lacks '$needed'"
done
# The notices of everything linked in, found from the link map: libpng's
# licence, libjpeg-turbo's three (IJG, BSD, zlib) with the IJG's required
# sentence, libtiff's, libdeflate's, libwebp's with its patent grant, zlib's,
# MinGW-w64's runtime (the C runtime with gdtoa, whose notice its licence
# asks for, the import libraries, winpthreads: the package's whole copyright
# file), and GCC's runtime with its exception.
notices="$tmp/unpacked/$folder/THIRD-PARTY-NOTICES.txt"
for needed in "- libpng 1.6." "PNG Reference Library License" "- libjpeg-turbo 2.1." "The Modified (3-clause) BSD License" \
  "based in part on the work of the Independent JPEG Group" "LEGAL ISSUES" "- libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev) " "Jean-loup Gailly and Mark Adler" \
  "- libtiff 4." "Sam Leffler" "- libdeflate 1." "Eric Biggers" "- libwebp 1." "Additional IP Rights Grant" \
  "- mingw-w64-x86-64-dev " "Files: mingw-w64-crt/gdtoa/*" "Files: mingw-w64-libraries/winpthreads/*" \
  "Permission is hereby granted, free of charge" "Lockless Inc." "The MinGW-w64 runtime" \
  "from Debian's source gcc-mingw-w64)," "GCC Runtime Library Exception"; do
  grep -qF -- "$needed" "$notices" 2>/dev/null || fail "THIRD-PARTY-NOTICES.txt lacks '$needed'"
done
# They are the Windows program's, not a Linux one's.
[ "$(head -n 1 "$notices" | tr -d '\r')" = "imagetotxt $version for Windows is linked statically: it contains these" ] ||
  fail "THIRD-PARTY-NOTICES.txt does not begin by naming the Windows program: $(head -n 1 "$notices")"
# A library older than the Linux build's: both versions and the fixes between.
for missing in "$licences"/*.missing; do
  [ -e "$missing" ] || continue
  library=$(basename "$missing" .missing)
  grep -qF -- "==== $library: older than the Linux build's" "$notices" && grep -qF -- "$(head -n 1 "$missing")" "$notices" ||
    fail "THIRD-PARTY-NOTICES.txt does not name what $library lacks"
done

# The JPEG library's build date is its Debian source's, whatever day it was
# built on and however long it was kept.
jpegbuilds=$(grep -aoE 'libjpeg-turbo version [0-9.]+ [(]build [0-9]{8}[)]' "$exe" | sed 's/.*(build \([0-9]*\))/\1/' | sort -u)
[ -n "$jpegbuilds" ] && [ "$jpegbuilds" = "$(cat "$licences/libjpeg-turbo.build" 2>/dev/null)" ] ||
  fail "the program's libjpeg-turbo says it was built on '$jpegbuilds', not its source's date"

cp "$source/examples/image.png" "$tmp/run/image.png"
error=$(cd "$tmp/run" && "$wine" "$exe" </dev/null 2>&1 >/dev/null)
status=$?
[ "$status" -eq 0 ] && [ -z "$error" ] || fail "the unpacked program exited with $status: $error"
tr -d '\r' <"$tmp/run/image.txt" | cmp -s - "$linuxoutcomes/example.png.txt" || fail "its grid of the sample differs from the Linux build's"

info=$("$wine" "$versioninfo" "$exe" </dev/null 2>&1 | tr -d '\r')
expect() { grep -qxF -- "$1" <<<"$info" || fail "version resource lacks '$1'"; }
expect "numbers.FileVersion=$version.0"
expect "numbers.ProductVersion=$version.0"
expect "FileVersion=$version"
expect "ProductVersion=$version"
expect "ProductName=imagetotxt"
expect "OriginalFilename=imagetotxt.exe"
expect "FileDescription=imagetotxt: write an image as a grid of numbers in text"
grep -q "^LegalCopyright=Copyright (c) [0-9]* The imagetotxt authors" <<<"$info" || fail "no copyright in: $info"
for needed in 'level="asInvoker"' '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' '>true</longPathAware>'; do
  grep -qF -- "$needed" <<<"$info" || fail "the manifest lacks $needed"
done

[ "$failures" -eq 0 ] || exit 1
echo "release_test: passed"
