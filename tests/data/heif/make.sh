#!/usr/bin/env bash
# Makes the HEIF and AVIF test files in this directory, and their reference
# grids as PNGs from an independent decoder (heif-convert, Debian 12's
# libheif 1.15.1). Run once, on Debian 12, with libheif-examples,
# libavif-bin and python3 installed; the files are kept in the repository.
#   tests/data/heif/make.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import struct, zlib
def png(name, w, h, pixel, colourtype=2, depth=8):
    channels = {0: 1, 2: 3, 6: 4}[colourtype]
    raw = b''
    for y in range(h):
        raw += b'\0' + b''.join(v.to_bytes(depth // 8, 'big') for x in range(w) for v in pixel(x, y)[:channels])
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colourtype, 0, 0, 0)) +
                           chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
# A picture with a bright block near the top left, so that a turn or a mirror shows.
def photo(x, y):
    red = 250 if 8 <= x < 40 and 8 <= y < 24 else (x * 2 + y) % 256
    return (red, (y * 2) % 256, (x + y * 3) % 256)
for i, (ox, oy) in enumerate([(0, 0), (64, 0), (0, 64), (64, 64)]):
    png(f'tile{i}.png', 64, 64, lambda x, y: photo(x + ox, y + oy))
png('alpha.png', 45, 33, lambda x, y: ((x * 5 + y * 3) % 256, (y * 7) % 256, (x * 3) % 256, (x * 6 + 40) % 256), 6)
png('deep.png', 40, 30, lambda x, y: ((x * 1500 + y * 700) % 65536, (y * 2000) % 65536, (x * 900) % 65536), 2, 16)
png('grey.png', 40, 30, lambda x, y: ((x * 6 + y) % 256,), 0)
PY
for i in 0 1 2 3; do heif-enc -q 70 -o "tile$i.heic" "tile$i.png" >/dev/null; done
tiles=(tile0.heic tile1.heic tile2.heic tile3.heic)
# As a phone stores a photo: a grid of HEVC tiles, cut to size, turned a quarter anticlockwise.
python3 "$here/assemble.py" grid-rotated.heic 2 2 120 100 --irot 1 "${tiles[@]}"
# Mirrored left to right, then a clean aperture of odd size and offsets (halves).
python3 "$here/assemble.py" grid-mirrored-cropped.heic 2 2 125 117 --imir 1 --clap 97 1 61 1 -3 2 5 2 "${tiles[@]}"
# Tiles whose own colour information is BT.709 at limited range.
python3 "$here/assemble.py" grid-bt709-limited.heic 2 2 128 128 --nclx 1 1 1 0 "${tiles[@]}"
# One coded image, not a grid, with the same colour information.
python3 "$here/addcolour.py" tile0.heic single-bt709-limited.heic 1 1 1 0
heif-enc -A -q 60 -o alpha.avif alpha.png >/dev/null
avifenc -d 10 -y 420 --min 20 --max 40 deep.png deep10.avif >/dev/null
avifenc -y 400 -d 8 grey.png grey.avif >/dev/null
for file in grid-rotated.heic grid-mirrored-cropped.heic grid-bt709-limited.heic single-bt709-limited.heic alpha.avif deep10.avif; do
  heif-convert "$file" "${file%.*}.reference.png" >/dev/null
done
cp grid-rotated.heic grid-mirrored-cropped.heic grid-bt709-limited.heic single-bt709-limited.heic alpha.avif deep10.avif grey.avif \
  ./*.reference.png "$here/"
