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
# Lossy at 96 x 80: large enough that libjxl's SIMD targets round some
# samples apart (three on an AVX-512 machine against the portable target),
# which the reference, decoded with the portable target, then shows.
png('photo96.png', 96, 80, photo)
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
# The photo with an ICC profile of its own: matrix and a tone curve of 256
# points that no known encoding describes.
def s15(v): return struct.pack('>i', int(round(v * 65536)))
def xyz(x, y, z): return b'XYZ \0\0\0\0' + s15(x) + s15(y) + s15(z)
def desc(text):
    t = text.encode() + b'\0'
    return b'desc\0\0\0\0' + struct.pack('>I', len(t)) + t + struct.pack('>II', 0, 0) + struct.pack('>HB', 0, 0) + bytes(67)
# A tone curve of 256 points that no gamma or known transfer function gives.
curve = b'curv\0\0\0\0' + struct.pack('>I', 256) + b''.join(struct.pack('>H', min(65535, int(65535 * ((i / 255) ** 2.2 * 0.7 + (i / 255) * 0.3)))) for i in range(256))
tags = [(b'desc', desc('made-up RGB')), (b'cprt', b'text\0\0\0\0' + b'none\0'), (b'wtpt', xyz(0.9642, 1.0, 0.8249)),
        (b'rXYZ', xyz(0.4361, 0.2225, 0.0139)), (b'gXYZ', xyz(0.3851, 0.7169, 0.0971)), (b'bXYZ', xyz(0.1431, 0.0606, 0.7141)),
        (b'rTRC', curve), (b'gTRC', curve), (b'bTRC', curve)]
offset = 128 + 4 + 12 * len(tags)
table, data = b'', b''
for sig, body in tags:
    while (offset + len(data)) % 4: data += b'\0'
    table += sig + struct.pack('>II', offset + len(data), len(body))
    data += body
size = offset + len(data)
header = struct.pack('>I', size) + b'\0\0\0\0' + struct.pack('>I', 0x02100000) + b'mntrRGB XYZ ' + bytes(12) + b'acsp' + bytes(24) + struct.pack('>I', 0) + s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(4) + bytes(16) + bytes(28)
assert len(header) == 128
icc = header + struct.pack('>I', len(tags)) + table + data
open('icc.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + ihdr(48, 40, 8, 2) + chunk(b'iCCP', b'made-up\0\0' + zlib.compress(icc)) +
                           chunk(b'IDAT', zlib.compress(rows(48, 40, photo, 3, 8))) + chunk(b'IEND', b''))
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
cjxl -d 1 photo96.png lossy.jxl >/dev/null 2>&1
cjxl -d 0 alpha.png alpha.jxl >/dev/null 2>&1
cjxl -d 0 deep.png deep16.jxl >/dev/null 2>&1
cjxl -d 1 --override_bitdepth=10 deep.png deep10-lossy.jxl >/dev/null 2>&1
cjxl -d 0 grey.png grey.jxl >/dev/null 2>&1
cjxl -d 0 animation.png animation.jxl >/dev/null 2>&1
cjxl -d 0 icc.png icc-lossless.jxl >/dev/null 2>&1
cjxl -d 1 icc.png icc-lossy.jxl >/dev/null 2>&1
./reference jpeg photo.png photo.jpg
# A JPEG recompressed without loss (cjxl's default for JPEG input), in the container.
cjxl photo.jpg recompressed.jxl >/dev/null 2>&1
# The same JPEG with an EXIF orientation of 6 (turned a quarter clockwise to
# be shown), which cjxl puts in the codestream's header.
python3 - <<'PY'
import struct
jpeg = open('photo.jpg', 'rb').read()
tiff = b'MM\x00\x2a' + struct.pack('>IH', 8, 1) + struct.pack('>HHIHH', 0x0112, 3, 1, 6, 0) + struct.pack('>I', 0)
app1 = b'Exif\x00\x00' + tiff
open('turned.jpg', 'wb').write(jpeg[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + jpeg[2:])
PY
cjxl turned.jpg rotated.jxl >/dev/null 2>&1
cp photo.png lossless.reference.png
cp alpha.png alpha.reference.png
cp icc.png icc-lossless.reference.png
cp deep.png deep16.reference.png
./reference decode lossy.jxl lossy.reference.png
./reference decode recompressed.jxl recompressed.reference.png
./reference decode rotated.jxl rotated.reference.png
./reference decode deep10-lossy.jxl deep10-lossy.reference.png
cp lossless.jxl lossy.jxl alpha.jxl deep16.jxl deep10-lossy.jxl grey.jxl animation.jxl recompressed.jxl rotated.jxl icc-lossless.jxl icc-lossy.jxl \
  large-lossy.jxl large-lossless.jxl \
  ./*.reference.png "$here/"
