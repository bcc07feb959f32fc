#!/usr/bin/env python3
"""Assembles a HEIF grid image from single-image HEIF files (one per tile, as
heif-enc writes them), the way phones store photos: a grid item of coded
tiles, with optional rotation (irot), mirroring (imir) and clean aperture
(clap) on the grid.
  assemble.py OUT COLUMNS ROWS WIDTH HEIGHT [--irot N] [--imir AXIS] [--clap WN WD HN HD HON HOD VON VOD]
              [--nclx PRIMARIES TRANSFER MATRIX FULLRANGE] TILE...
--nclx gives the tiles and the grid colour information of their own (a colr box).
"""
import argparse
import struct


def boxes(data, start, end):
    at = start
    while at < end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        header = 8
        if size == 1:
            size, = struct.unpack('>Q', data[at + 8:at + 16])
            header = 16
        elif size == 0:
            size = end - at
        yield kind, at + header, at + size
        at += size


def box(kind, body):
    return struct.pack('>I4s', 8 + len(body), kind) + body


def fullbox(kind, version, flags, body):
    return box(kind, struct.pack('>I', version << 24 | flags) + body)


def tile(path):
    """The HEVC configuration box and coded data of a file's one coded image."""
    data = open(path, 'rb').read()
    meta = next((s, e) for k, s, e in boxes(data, 0, len(data)) if k == b'meta')
    inmeta = {k: (s, e) for k, s, e in boxes(data, meta[0] + 4, meta[1])}
    ipco = next((s, e) for k, s, e in boxes(data, *inmeta[b'iprp']) if k == b'ipco')
    hvcc = next(data[s - 8:e] for k, s, e in boxes(data, *ipco) if k == b'hvcC')
    # iloc: the hvc1 item's extents (heif-enc writes one coded item, id 1).
    s, e = inmeta[b'iloc']
    version = data[s]
    sizes = data[s + 4] << 8 | data[s + 5]
    offsetsize, lengthsize, basesize = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
    indexsize = sizes & 15 if version in (1, 2) else 0
    at = s + 6
    count, = struct.unpack('>H', data[at:at + 2])
    at += 2

    def number(n):
        nonlocal at
        value = int.from_bytes(data[at:at + n], 'big') if n else 0
        at += n
        return value
    idat = inmeta.get(b'idat')
    for _ in range(count):
        item = number(2)
        method = number(2) & 15 if version in (1, 2) else 0
        number(2)  # data reference
        base = number(basesize)
        extents = number(2)
        chunks = []
        for _ in range(extents):
            number(indexsize)
            offset, length = number(offsetsize), number(lengthsize)
            origin = idat[0] if method == 1 else 0
            chunks.append(data[origin + base + offset:origin + base + offset + length])
        if item == 1:
            return hvcc, b''.join(chunks)
    raise SystemExit(f'{path}: no item 1')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('columns', type=int)
    parser.add_argument('rows', type=int)
    parser.add_argument('width', type=int)
    parser.add_argument('height', type=int)
    parser.add_argument('--tilesize', type=int, nargs=2, default=(64, 64))
    parser.add_argument('--irot', type=int)
    parser.add_argument('--imir', type=int)
    parser.add_argument('--clap', type=int, nargs=8)
    parser.add_argument('--nclx', type=int, nargs=4)
    parser.add_argument('tiles', nargs='+')
    a = parser.parse_args()
    tiles = [tile(p) for p in a.tiles]
    assert len(tiles) == a.columns * a.rows
    grid = 1 + len(tiles)
    griddata = struct.pack('>BBBBHH', 0, 0, a.rows - 1, a.columns - 1, a.width, a.height)

    # Properties: each tile's hvcC, the tiles' size, the grid's size, then the
    # transformations (essential: a reader that can't apply them must not show the image).
    properties = [hvcc for hvcc, _ in tiles]
    properties.append(fullbox(b'ispe', 0, 0, struct.pack('>II', *a.tilesize)))
    properties.append(fullbox(b'ispe', 0, 0, struct.pack('>II', a.width, a.height)))
    gridprops = [len(properties)]
    if a.irot is not None:
        properties.append(box(b'irot', bytes([a.irot])))
        gridprops.append(0x80 | len(properties))
    if a.imir is not None:
        properties.append(box(b'imir', bytes([a.imir])))
        gridprops.append(0x80 | len(properties))
    if a.clap is not None:
        properties.append(box(b'clap', struct.pack('>IIIIiIiI', *a.clap)))
        gridprops.append(0x80 | len(properties))
    tileispe = len(tiles) + 1
    tileprops = [[0x80 | (i + 1), tileispe] for i in range(len(tiles))]
    if a.nclx is not None:
        p, t, m, f = a.nclx
        properties.append(box(b'colr', b'nclx' + struct.pack('>HHHB', p, t, m, 0x80 if f else 0)))
        for props in tileprops:
            props.append(len(properties))
        gridprops.append(len(properties))
    associations = b''.join(struct.pack('>HB', i + 1, len(props)) + bytes(props) for i, props in enumerate(tileprops))
    associations += struct.pack('>HB', grid, len(gridprops)) + bytes(gridprops)
    ipma = fullbox(b'ipma', 0, 0, struct.pack('>I', len(tiles) + 1) + associations)
    iprp = box(b'iprp', box(b'ipco', b''.join(properties)) + ipma)

    infe = b''.join(fullbox(b'infe', 2, 1, struct.pack('>HH4s', i + 1, 0, b'hvc1') + b'\0') for i in range(len(tiles)))
    infe += fullbox(b'infe', 2, 0, struct.pack('>HH4s', grid, 0, b'grid') + b'\0')
    iinf = fullbox(b'iinf', 0, 0, struct.pack('>H', len(tiles) + 1) + infe)
    iref = fullbox(b'iref', 0, 0, box(b'dimg', struct.pack('>HH', grid, len(tiles)) +
                                      b''.join(struct.pack('>H', i + 1) for i in range(len(tiles)))))
    hdlr = fullbox(b'hdlr', 0, 0, b'\0' * 4 + b'pict' + b'\0' * 12 + b'\0')
    pitm = fullbox(b'pitm', 0, 0, struct.pack('>H', grid))
    ftyp = box(b'ftyp', b'heic' + b'\0\0\0\0' + b'mif1heicmiaf')

    # iloc (version 0, 4-byte offsets and lengths): the data follows in mdat.
    payloads = [data for _, data in tiles] + [griddata]

    def layout(mdatstart):
        entries = b''
        at = mdatstart + 8
        for i, payload in enumerate(payloads):
            entries += struct.pack('>HHHII', i + 1, 0, 1, at, len(payload))
            at += len(payload)
        iloc = fullbox(b'iloc', 0, 0, struct.pack('>BBH', 0x44, 0x00, len(payloads)) + entries)
        return fullbox(b'meta', 0, 0, hdlr + pitm + iloc + iinf + iref + iprp)
    meta = layout(0)
    meta = layout(len(ftyp) + len(meta))
    mdat = box(b'mdat', b''.join(payloads))
    open(a.out, 'wb').write(ftyp + meta + mdat)


main()
