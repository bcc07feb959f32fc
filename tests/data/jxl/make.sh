#!/usr/bin/env bash
# Makes the JPEG XL test files in this directory, and their reference grids
# as PNGs: the source image itself where the file is lossless, else the
# image as Debian 12's libjxl decodes it with the portable SIMD target
# (reference.cpp), which is how the program's own libjxl is built. Run once,
# on Debian 12, with libjxl-tools, libjxl-dev, libhwy-dev, libpng-dev,
# libjpeg-dev, g++ and python3 installed; the files are kept in the repository.
#   tests/data/jxl/make.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
g++ -O1 -std=c++17 -o reference "$here/reference.cpp" -ljxl -lhwy -lpng -ljpeg
python3 - <<'PY'
import struct, zlib
chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def rows(w, h, pixel, channels, depth):
    return b''.join(b'\0' + b''.join(v.to_bytes(depth // 8, 'big') for x in range(w) for v in pixel(x, y)[:channels]) for y in range(h))
def ihdr(w, h, depth, colourtype):
    return chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colourtype, 0, 0, 0))
def png(name, w, h, pixel, colourtype=2, depth=8):
    channels = {0: 1, 2: 3, 6: 4}[colourtype]
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + ihdr(w, h, depth, colourtype) +
                           chunk(b'IDAT', zlib.compress(rows(w, h, pixel, channels, depth))) + chunk(b'IEND', b''))
# A photo-like picture: smooth gradients, a bright block near the top left
# (so that a turn or a mirror shows) and a sharp edge.
def photo(x, y):
    red = 250 if 6 <= x < 20 and 4 <= y < 12 else (x * 4 + y * 2) % 256
    return (red, (y * 5 + 30) % 256, 200 if x > 30 else (x * 3 + y) % 256)
png('photo.png', 48, 40, photo)
png('alpha.png', 37, 29, lambda x, y: ((x * 5 + y * 3) % 256, (y * 7) % 256, (x * 3) % 256, (x * 6 + 40) % 256), 6)
png('deep.png', 40, 30, lambda x, y: ((x * 1500 + y * 700) % 65536, (y * 2000) % 65536, (x * 900) % 65536), 2, 16)
png('grey.png', 40, 30, lambda x, y: ((x * 6 + y) % 256,), 0)
# Two frames, as an animated PNG.
w, h = 16, 12
frame = lambda n: rows(w, h, lambda x, y: ((x * 10 + n * 100) % 256, y * 20, 0), 3, 8)
fctl = lambda seq: chunk(b'fcTL', struct.pack('>IIIIIHHBB', seq, w, h, 0, 0, 1, 10, 0, 0))
open('animation.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + ihdr(w, h, 8, 2) + chunk(b'acTL', struct.pack('>II', 2, 0)) +
    fctl(0) + chunk(b'IDAT', zlib.compress(frame(0))) + fctl(1) +
    chunk(b'fdAT', struct.pack('>I', 2) + zlib.compress(frame(1))) + chunk(b'IEND', b''))
# Two larger pictures, 1600 x 1200, for memory limits: smooth waves (lossy)
# and ramps (lossless), each small when coded.
import math
def big(name, pixel):
    w, h = 1600, 1200
    raw = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + ihdr(w, h, 8, 2) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
big('waves.png', lambda x, y: (int(128 + 120 * math.sin(x / 180.0 + y / 260.0)), int(128 + 100 * math.cos(y / 150.0)),
                               int(128 + 100 * math.sin(x / 210.0) * math.cos(y / 170.0))))
big('ramps.png', lambda x, y: ((x + 2 * y) % 256, (x // 4) % 256, (y // 3) % 256))
PY
cjxl -d 1 waves.png large-lossy.jxl >/dev/null 2>&1
cjxl -d 0 ramps.png large-lossless.jxl >/dev/null 2>&1
cjxl -d 0 photo.png lossless.jxl >/dev/null 2>&1
cjxl -d 1 photo.png lossy.jxl >/dev/null 2>&1
cjxl -d 0 alpha.png alpha.jxl >/dev/null 2>&1
cjxl -d 0 deep.png deep16.jxl >/dev/null 2>&1
cjxl -d 0 grey.png grey.jxl >/dev/null 2>&1
cjxl -d 0 animation.png animation.jxl >/dev/null 2>&1
./reference jpeg photo.png photo.jpg
# A JPEG recompressed without loss (cjxl's default for JPEG input), in the container.
cjxl photo.jpg recompressed.jxl >/dev/null 2>&1
cp photo.png lossless.reference.png
cp alpha.png alpha.reference.png
cp deep.png deep16.reference.png
./reference decode lossy.jxl lossy.reference.png
./reference decode recompressed.jxl recompressed.reference.png
cp lossless.jxl lossy.jxl alpha.jxl deep16.jxl grey.jxl animation.jxl recompressed.jxl large-lossy.jxl large-lossless.jxl \
  ./*.reference.png "$here/"
