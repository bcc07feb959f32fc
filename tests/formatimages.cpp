#include "formatimages.h"

#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "gridtext.h"
#include "testsupport.h"

namespace testsupport {

const std::vector<std::uint8_t> formatreds{0, 51, 102, 153, 204, 255, 254, 170, 128, 85, 37, 4};

namespace {

constexpr int width = 4, height = 3;

// Colour samples whose red is formatreds', with green and blue that differ
// from it; `extra` more samples a pixel, and 16-bit values where `wide`.
std::vector<std::uint16_t> samplesof(int channels, bool wide = false) {
    std::vector<std::uint16_t> samples;
    for (std::size_t i = 0; i < formatreds.size(); ++i)
        for (int c = 0; c < channels; ++c) {
            const std::uint16_t v = c == 0 ? formatreds[i] : static_cast<std::uint16_t>((i * 37 + c * 90) % 256);
            samples.push_back(wide ? static_cast<std::uint16_t>(v * 257) : v);
        }
    return samples;
}

std::string grid() { return knowngrid(width, formatreds); }

// The grid of any red values, from the value texts.
std::string anygrid(int w, const std::vector<std::uint8_t>& reds) {
    const imagetotxtlib::valuetexts texts;
    std::string out;
    for (std::size_t i = 0; i < reds.size(); ++i) {
        out += texts[reds[i]];
        if ((i + 1) % static_cast<std::size_t>(w) == 0) out += '\n';
    }
    return out;
}

testimage converted(std::string name, std::string bytes) { return {std::move(name), std::move(bytes), "", grid()}; }
testimage refused(std::string name, std::string bytes, std::string cause) {
    return {std::move(name), std::move(bytes), std::move(cause)};
}

const std::string colourless = "; a colour image with at least 3 channels is needed\n";

std::string littleendian(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
}

// A TIFF put together entry by entry, for layouts no writer makes: the
// header, `data` right after it, then the directory and the values that
// don't fit in their entries. Offsets into `data` are given from its start
// (dataat() adds the header's length).
struct tiffentry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 16 LONG8
    std::vector<std::uint64_t> values;
};
struct handtiff {
    bool bigendian = false;
    bool bigtiff = false;
    std::size_t headersize() const { return bigtiff ? 16 : 8; }
    std::uint64_t dataat(std::uint64_t offset) const { return headersize() + offset; }
    std::string number(std::uint64_t v, int bytes) const {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * (bigendian ? bytes - 1 - i : i)) & 0xFF);
        return out;
    }
    std::string bytes(const std::string& data, std::vector<tiffentry> entries) const {
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
        const int offsetsize = bigtiff ? 8 : 4, entrysize = bigtiff ? 20 : 12, countsize = bigtiff ? 8 : 2;
        const std::uint64_t directory = headersize() + data.size() + data.size() % 2;
        std::string out = std::string(bigendian ? "MM" : "II") + number(bigtiff ? 43 : 42, 2);
        if (bigtiff) out += number(8, 2) + number(0, 2);
        out += number(directory, offsetsize) + data + std::string(data.size() % 2, '\0');
        std::uint64_t outside = directory + countsize + entries.size() * entrysize + offsetsize;
        std::string table = number(entries.size(), countsize), values;
        for (const auto& e : entries) {
            const int size = e.type == 1 ? 1 : e.type == 3 ? 2 : e.type == 4 ? 4 : 8;
            std::string packed;
            for (const auto v : e.values) packed += number(v, size);
            table += number(e.tag, 2) + number(e.type, 2) + number(e.values.size(), offsetsize);
            if (packed.size() <= static_cast<std::size_t>(offsetsize)) {
                table += packed + std::string(offsetsize - packed.size(), '\0');
            } else {
                table += number(outside + values.size(), offsetsize);
                values += packed;
            }
        }
        return out + table + number(0, offsetsize) + values;
    }
};

// The entries of an uncompressed 8-bit RGB image of `w` x `h` pixels in
// strips of `rows` rows, at the given places.
std::vector<tiffentry> rgbentries(int w, int h, int rows, const std::vector<std::uint64_t>& offsets,
                                  const std::vector<std::uint64_t>& counts, int compression = 1) {
    return {{256, 4, {static_cast<std::uint64_t>(w)}}, {257, 4, {static_cast<std::uint64_t>(h)}}, {258, 3, {8, 8, 8}},
            {259, 3, {static_cast<std::uint64_t>(compression)}}, {262, 3, {2}}, {273, 4, offsets}, {277, 3, {3}},
            {278, 4, {static_cast<std::uint64_t>(rows)}}, {279, 4, counts}};
}

// RGB samples whose reds are `reds` (green and blue fixed), as bytes.
std::string rgbdata(const std::vector<std::uint8_t>& reds) {
    std::string out;
    for (const auto red : reds) out += {static_cast<char>(red), '\x11', '\x22'};
    return out;
}

// The zlib stream of `raw` in stored (uncompressed) blocks.
std::string storedzlib(const std::string& raw) {
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 0) != Z_OK)
        throw std::runtime_error("zlib can't compress");
    out.resize(size);
    return out;
}

// The zlib stream of `raw` flushed to a byte boundary and left there: no
// final block, no checksum.
std::string syncflushedzlib(const std::string& raw) {
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK) throw std::runtime_error("zlib can't compress");
    std::string out(compressBound(raw.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_SYNC_FLUSH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_OK) throw std::runtime_error("zlib can't flush");
    return out;
}

}  // namespace

std::string tiffbytes(int w, int h, const std::vector<std::uint16_t>& samples, const tiffoptions& options) {
    TIFFSetWarningHandler(nullptr);  // the legacy Deflate tag is written on purpose
    workdir dir;
    {
        const std::string mode = std::string(options.bigendian ? "wb" : "wl") + (options.bigtiff ? "8" : "");
        std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen("fixture.tif", mode.c_str()), TIFFClose);
        if (!tiff) throw std::runtime_error("libtiff can't write");
        TIFF* t = tiff.get();
        for (int page = 0; page < (options.secondpage ? 2 : 1); ++page) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, options.samples);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, options.bits);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, options.sampleformat);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, options.photometric);
            TIFFSetField(t, TIFFTAG_COMPRESSION, options.compression);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, options.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
            if (options.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, options.predictor);
            if (options.fillorder != 1) TIFFSetField(t, TIFFTAG_FILLORDER, options.fillorder);
            if (options.extrasamples > 0) {
                const std::vector<std::uint16_t> kinds(options.extrasamples, EXTRASAMPLE_UNASSALPHA);
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, options.extrasamples, kinds.data());
            }
            if (options.compression == COMPRESSION_JPEG) {
                TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
                if (options.photometric == PHOTOMETRIC_YCBCR) {
                    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);  // the default, written out
                }
            }
            if (options.tile > 0) {
                TIFFSetField(t, TIFFTAG_TILEWIDTH, options.tile);
                TIFFSetField(t, TIFFTAG_TILELENGTH, options.tile);
            } else {
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, options.rowsperstrip);
            }
            const int bytes = options.bits / 8;
            // Whole samples of the page in the file's layout, as raw bytes of this machine's order.
            const auto sampleat = [&](int x, int y, int c) {
                const std::uint16_t v = samples[(static_cast<std::size_t>(y) * w + x) * options.samples + c];
                return page == 0 ? v : static_cast<std::uint16_t>(v ^ 0x55);
            };
            const auto put = [&](std::string& out, std::uint16_t v) {
                if (bytes == 1) out += static_cast<char>(v);
                else out.append(reinterpret_cast<const char*>(&v), 2);
            };
            const int planes = options.planar ? options.samples : 1;
            const int perpixel = options.planar ? 1 : options.samples;
            for (int plane = 0; plane < planes; ++plane) {
                if (options.tile > 0) {
                    const int size = options.tile;
                    for (int ty = 0; ty < h; ty += size)
                        for (int tx = 0; tx < w; tx += size) {
                            std::string data;
                            for (int y = ty; y < ty + size; ++y)
                                for (int x = tx; x < tx + size; ++x)
                                    for (int c = 0; c < perpixel; ++c)
                                        put(data, x < w && y < h ? sampleat(x, y, options.planar ? plane : c) : 0);
                            TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, plane), data.data(), data.size());
                        }
                } else {
                    for (int top = 0; top < h; top += options.rowsperstrip) {
                        std::string data;
                        for (int y = top; y < std::min(h, top + options.rowsperstrip); ++y)
                            for (int x = 0; x < w; ++x)
                                for (int c = 0; c < perpixel; ++c) put(data, sampleat(x, y, options.planar ? plane : c));
                        TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, top, plane), data.data(), data.size());
                    }
                }
            }
            if (options.secondpage && page == 0) TIFFWriteDirectory(t);
        }
    }
    return readfile("fixture.tif");
}

tiffhandle newtiff(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h, int photometric, int compression, int samples,
                   int bits, const char* mode) {
    tiffhandle tiff(TIFFOpen(file.c_str(), mode), TIFFClose);
    if (!tiff) throw std::runtime_error("libtiff can't write " + file.string());
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    return tiff;
}

namespace {

// The red values of a JPEG-compressed TIFF of `w` x `h` pixels, from
// libtiff's plainest reading call.
std::vector<std::uint8_t> rgbareds(const std::string& bytes, int w, int h) {
    workdir dir;
    writefile("fixture.tif", bytes);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen("fixture.tif", "r"), TIFFClose);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    if (!tiff || !TIFFReadRGBAImageOriented(tiff.get(), w, h, pixels.data(), ORIENTATION_TOPLEFT, 1))
        throw std::runtime_error("libtiff can't read its own JPEG TIFF");
    std::vector<std::uint8_t> reds;
    for (const auto pixel : pixels) reds.push_back(static_cast<std::uint8_t>(TIFFGetR(pixel)));
    return reds;
}

// Its grid, of the small images' size.
std::string rgbagrid(const std::string& bytes) { return anygrid(width, rgbareds(bytes, width, height)); }

}  // namespace

std::vector<testimage> tiffkinds() {
    const auto tiff = [](const tiffoptions& options) {
        return tiffbytes(width, height, samplesof(options.samples, options.bits == 16), options);
    };
    std::vector<testimage> images;
    // Every compression read, in strips and in tiles, chunky and planar.
    const struct {
        const char* name;
        int compression;
    } compressions[] = {{"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW}, {"packbits", COMPRESSION_PACKBITS},
                        {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"old-deflate", COMPRESSION_DEFLATE}};
    for (const auto& compression : compressions) {
        const std::string name = std::string("tiff-") + compression.name;
        images.push_back(converted(name + "-strips.tif", tiff({.compression = compression.compression})));
        images.push_back(converted(name + "-tiles.tif", tiff({.compression = compression.compression, .tile = 16})));
        images.push_back(converted(name + "-planar.tif", tiff({.compression = compression.compression, .planar = true})));
    }
    for (const bool bigendian : {false, true}) {
        const std::string order = bigendian ? "-big-endian" : "-little-endian";
        images.push_back(converted("tiff-16-bit" + order + ".tif", tiff({.bits = 16, .bigendian = bigendian})));
        images.push_back(converted("tiff-16-bit-lzw-tiles" + order + ".tif",
                                   tiff({.bits = 16, .compression = COMPRESSION_LZW, .tile = 16, .bigendian = bigendian})));
        images.push_back(converted("tiff-16-bit-planar" + order + ".tif", tiff({.bits = 16, .planar = true, .bigendian = bigendian})));
    }
    // 16-bit samples are rounded, not cut to their high byte: 255 gives 1, 65280 gives 254.
    images.push_back({"tiff-16-bit-rounding.tif",
                      tiffbytes(4, 1, {0, 9, 9, 255, 9, 9, 65280, 9, 9, 65535, 9, 9}, {.bits = 16, .bigendian = true}), "",
                      knowngrid(4, {0, 1, 254, 255})});
    images.push_back(converted("tiff-rgba.tif", tiff({.samples = 4, .extrasamples = 1})));
    images.push_back(converted("tiff-rgba-planar-deflate.tif",
                               tiff({.samples = 4, .extrasamples = 1, .compression = COMPRESSION_ADOBE_DEFLATE, .planar = true})));
    images.push_back(converted("tiff-cmyk.tif", tiff({.photometric = PHOTOMETRIC_SEPARATED, .samples = 4})));
    images.push_back(converted("tiff-rgb-and-5-extra-samples.tif", tiff({.samples = 8, .extrasamples = 5})));
    images.push_back(converted("tiff-rgb-and-5-extra-samples-planar.tif", tiff({.samples = 8, .extrasamples = 5, .planar = true})));
    images.push_back(converted("tiff-two-pages.tif", tiff({.secondpage = true})));
    images.push_back(converted("tiff-one-strip.tif", tiff({.rowsperstrip = 3})));
    for (const int photometric : {PHOTOMETRIC_RGB, PHOTOMETRIC_YCBCR}) {
        const std::string bytes = tiff({.photometric = photometric, .compression = COMPRESSION_JPEG, .rowsperstrip = 16});
        images.push_back({photometric == PHOTOMETRIC_RGB ? "tiff-jpeg-rgb.tif" : "tiff-jpeg-ycbcr.tif", bytes, "",
                          rgbagrid(bytes)});
    }

    // Refused layouts and kinds.
    const std::vector<std::uint16_t> grey(width * height, 7), greyalpha(width * height * 2, 7);
    images.push_back(refused("tiff-greyscale.tif", tiffbytes(width, height, grey, {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1}),
                             "greyscale image (1 channel per pixel)" + colourless));
    images.push_back(refused("tiff-min-is-white.tif", tiffbytes(width, height, grey, {.photometric = PHOTOMETRIC_MINISWHITE, .samples = 1}),
                             "greyscale image (1 channel per pixel)" + colourless));
    images.push_back(refused("tiff-greyscale-with-alpha.tif",
                             tiffbytes(width, height, greyalpha, {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 2, .extrasamples = 1}),
                             "greyscale with alpha image (2 channels per pixel)" + colourless));
    std::vector<std::uint16_t> map(3 * 256, 0);
    {
        workdir dir;
        std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen("palette.tif", "w"), TIFFClose);
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
        const std::string data(width * height, '\1');
        TIFFWriteEncodedStrip(t, 0, const_cast<char*>(data.data()), data.size());
        tiff.reset();
        images.push_back(refused("tiff-palette.tif", readfile("palette.tif"), "indexed-colour image (1 channel per pixel)" + colourless));
    }
    const std::vector<std::uint16_t> bits(height, 0xA0);
    images.push_back(refused("tiff-bilevel.tif", tiffbytes(1, height, bits, {.photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1}),
                             "bilevel image (1 channel per pixel)" + colourless));
    images.push_back(refused("tiff-floating-point.tif", tiff({.bits = 16, .sampleformat = SAMPLEFORMAT_IEEEFP}),
                             "unsupported TIFF data: floating-point samples\n"));
    images.push_back(refused("tiff-signed.tif", tiff({.sampleformat = SAMPLEFORMAT_INT}), "unsupported TIFF data: signed integer samples\n"));
    images.push_back(refused("tiff-cielab.tif", tiff({.photometric = PHOTOMETRIC_CIELAB}), "unsupported TIFF data: CIE L*a*b*\n"));
    images.push_back(refused("tiff-ycbcr-uncompressed.tif", tiff({.photometric = PHOTOMETRIC_YCBCR}),
                             "unsupported TIFF data: YCbCr without JPEG compression\n"));
    const std::string others = " compression; only uncompressed, LZW, PackBits, Deflate and JPEG data are read\n";
    images.push_back(refused("tiff-zstd.tif", tiff({.compression = COMPRESSION_ZSTD}), "unsupported TIFF data: ZSTD" + others));
    images.push_back(refused("tiff-lzma.tif", tiff({.compression = COMPRESSION_LZMA}), "unsupported TIFF data: LZMA" + others));
    images.push_back(refused("tiff-webp.tif", tiff({.compression = COMPRESSION_WEBP}), "unsupported TIFF data: WebP" + others));

    // Damaged.
    const std::string lzw = tiff({.compression = COMPRESSION_LZW}), deflatetiles = tiff({.compression = COMPRESSION_ADOBE_DEFLATE, .tile = 16});
    images.push_back(refused("tiff-cut-in-half.tif", lzw.substr(0, lzw.size() / 2), "damaged TIFF data: "));
    std::string badlzw = lzw;
    for (int i = 8; i < 14; ++i) badlzw[i] = '\xFF';  // the first strip's codes, right after the header
    images.push_back(refused("tiff-corrupt-lzw-strip.tif", badlzw, "damaged TIFF data: "));
    std::string baddeflate = deflatetiles;
    for (int i = 8; i < 14; ++i) baddeflate[i] = '\xFF';
    images.push_back(refused("tiff-corrupt-deflate-tile.tif", baddeflate, "damaged TIFF data: "));
    // Ones in a row, each FF with its stuffed 00, are no Huffman code: libjpeg
    // only warns of it, while decoding the strip.
    std::string badhuffman = tiff({.compression = COMPRESSION_JPEG, .rowsperstrip = 16});
    const std::size_t scan = badhuffman.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::logic_error("no scan in the JPEG TIFF");
    badhuffman.replace(scan + 2 + 12 + 4, 6, std::string("\xFF\x00\xFF\x00\xFF\x00", 6));
    images.push_back(refused("tiff-jpeg-bad-huffman-code.tif", badhuffman, "damaged TIFF data: "));
    // The first strip's offset (the tag 273 entry's value) moved past the end.
    std::string farstrip = tiff({.rowsperstrip = 3});
    const std::size_t directory = static_cast<unsigned char>(farstrip[4]) | static_cast<unsigned char>(farstrip[5]) << 8 |
                                  static_cast<unsigned char>(farstrip[6]) << 16;
    const std::size_t entries = static_cast<unsigned char>(farstrip[directory]);
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = directory + 2 + 12 * e;
        if (farstrip[at] == '\x11' && farstrip[at + 1] == '\x01') farstrip.replace(at + 8, 4, littleendian(1u << 30, 4));
    }
    images.push_back(refused("tiff-strip-past-the-end.tif", farstrip, "damaged TIFF data: strip 0 ("));
    // A header and directory alone, made by hand, claiming an image of one
    // compressed strip (libtiff cuts an uncompressed one into strips of a row).
    std::string claim = std::string("II*\0", 4) + littleendian(8, 4);
    const auto entry = [](int tag, int type, std::uint32_t value) {
        return littleendian(tag, 2) + littleendian(type, 2) + littleendian(1, 4) + littleendian(value, 4);
    };
    claim += littleendian(9, 2) + entry(256, 4, 1000000) + entry(257, 4, 1000000) + entry(258, 3, 8) + entry(259, 3, 5) +
             entry(262, 3, 2) + entry(273, 4, 200) + entry(277, 3, 3) + entry(278, 4, 1000000) + entry(279, 4, 100) +
             littleendian(0, 4);
    claim += std::string(300 - claim.size(), '\0');
    images.push_back(refused("tiff-claims-1000000x1000000.tif", claim, "image too large: a strip of 1000000 rows needs "));

    // Strips judged by what libtiff really reads: a strip whose entries are
    // missing (libtiff pads them with 0 bytes at offset 0), a strip of 0
    // bytes, a last strip holding half its bytes with the directory after
    // it: from each, libtiff's uncompressed reading would take bytes that
    // are not its pixels.
    const handtiff little;
    const std::vector<std::uint8_t> eight = {0, 51, 102, 153, 204, 255, 254, 170};
    const std::string rows = rgbdata(eight);  // 4 x 2, a strip a row
    images.push_back(refused("tiff-missing-strip-entries.tif", little.bytes(rows, rgbentries(4, 2, 1, {8}, {12})),
                             "damaged TIFF data: the StripOffsets entry holds 1 value, where the image has 2 strips\n"));
    images.push_back(refused("tiff-strip-of-0-bytes.tif", little.bytes(rows, rgbentries(4, 2, 1, {8, 0}, {12, 0})),
                             "damaged TIFF data: strip 1 has no data (0 bytes at offset 0)\n"));
    images.push_back(refused("tiff-last-strip-cut.tif", little.bytes(rows.substr(0, 18), rgbentries(4, 2, 1, {8, 20}, {12, 6})),
                             "damaged TIFF data: strip 1 (6 bytes at offset 20) holds fewer bytes than the 12 its rows take\n"));
    // A tile of 0 bytes, in a file whose other tile is whole.
    {
        std::vector<tiffentry> tiled = rgbentries(16, 32, 16, {8, 0}, {768, 0});
        tiled.erase(std::remove_if(tiled.begin(), tiled.end(), [](const auto& e) { return e.tag == 273 || e.tag == 278 || e.tag == 279; }),
                    tiled.end());
        tiled.push_back({322, 3, {16}});
        tiled.push_back({323, 3, {16}});
        tiled.push_back({324, 4, {8, 0}});
        tiled.push_back({325, 4, {768, 0}});
        images.push_back(refused("tiff-tile-of-0-bytes.tif", little.bytes(std::string(768, '\x40'), tiled),
                                 "damaged TIFF data: tile 1 has no data (0 bytes at offset 0)\n"));
    }
    // A BigTIFF whose strip byte count needs more than 32 bits.
    const handtiff big{.bigtiff = true};
    images.push_back(refused("tiff-bigtiff-count-past-32-bits.tif",
                             big.bytes(rows, {{256, 4, {4}}, {257, 4, {2}}, {258, 3, {8, 8, 8}}, {259, 3, {1}}, {262, 3, {2}},
                                              {273, 16, {16, 28}}, {277, 3, {3}}, {278, 4, {1}}, {279, 16, {12, (1ull << 32) + 12}}}),
                             "damaged TIFF data: strip 1 (4294967308 bytes at offset 28) lies past the end of the file of "));
    // Little-endian BigTIFF is TIFF.
    images.push_back({"tiff-bigtiff.tif", big.bytes(rows, {{256, 4, {4}}, {257, 4, {2}}, {258, 3, {8, 8, 8}}, {259, 3, {1}},
                                                            {262, 3, {2}}, {273, 16, {16, 28}}, {277, 3, {3}}, {278, 4, {1}},
                                                            {279, 16, {12, 12}}}),
                      "", knowngrid(4, eight)});
    // The compression stored as a LONG, in a big-endian file: read by its type.
    {
        const handtiff motorola{.bigendian = true};
        std::vector<tiffentry> entries = rgbentries(4, 2, 2, {8}, {24});
        for (auto& e : entries)
            if (e.tag == 259) e.type = 4;
        images.push_back({"tiff-compression-as-long-big-endian.tif", motorola.bytes(rows, entries), "", knowngrid(4, eight)});
    }
    // An unknown tag changes nothing; RowsPerStrip left out means one strip.
    {
        std::vector<tiffentry> entries = rgbentries(4, 2, 2, {8}, {24});
        entries.push_back({65000, 3, {7}});
        images.push_back({"tiff-unknown-tag.tif", little.bytes(rows, entries), "", knowngrid(4, eight)});
        entries = rgbentries(4, 2, 2, {8}, {24});
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.tag == 278; }), entries.end());
        images.push_back({"tiff-no-rows-per-strip.tif", little.bytes(rows, entries), "", knowngrid(4, eight)});
    }
    images.push_back(refused("tiff-empty-directory.tif", little.bytes("", {}), "damaged TIFF data: the first image directory is empty\n"));
    // A camera's raw image: its first directory (a preview, marked as a
    // reduced image) carries the DNG version.
    {
        std::vector<tiffentry> entries = rgbentries(4, 2, 2, {8}, {24});
        entries.push_back({254, 4, {1}});
        entries.push_back({50706, 1, {1, 4, 0, 0}});
        images.push_back(refused("tiff-dng.tif", little.bytes(rows, entries),
                                 "a DNG camera raw image, a format not read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n"));
    }
    // Deflate strips with more data than their rows: the rows are the ones
    // written, the surplus ignored, as zlib decodes them. In stored blocks,
    // a decoder that gives up on the surplus writes nothing at all.
    {
        const int w = 64;
        std::vector<std::uint8_t> reds;
        for (int i = 0; i < w * 4; ++i) reds.push_back(formatreds[(i * 5 + i / w) % formatreds.size()]);
        const std::string all = rgbdata(reds);
        const std::size_t rowbytes = w * 3;
        const std::string first = storedzlib(all.substr(0, 2 * rowbytes)), last = storedzlib(all.substr(2 * rowbytes, 2 * rowbytes));
        std::vector<tiffentry> entries = rgbentries(w, 3, 2, {8, 8 + first.size()}, {first.size(), last.size()}, 8);
        images.push_back({"tiff-deflate-last-strip-too-long.tif", little.bytes(first + last, entries), "",
                          knowngrid(w, {reds.begin(), reds.begin() + 3 * w})});
        const std::string one = storedzlib(all.substr(0, 3 * rowbytes) + std::string(1, '\x07'));
        images.push_back({"tiff-deflate-one-byte-too-many.tif", little.bytes(one, rgbentries(w, 3, 3, {8}, {one.size()}, 8)), "",
                          knowngrid(w, {reds.begin(), reds.begin() + 3 * w})});
        // And one a byte short of its rows: damaged, not padded from the strip before.
        const std::string shortone = storedzlib(all.substr(0, 3 * rowbytes - 1));
        images.push_back(refused("tiff-deflate-one-byte-short.tif", little.bytes(shortone, rgbentries(w, 3, 3, {8}, {shortone.size()}, 8)),
                                 "damaged TIFF data: "));
    }
    // The directory judged as the file stores it, never as libtiff repairs it.
    {
        const std::string twelve = rgbdata(formatreds);  // 4 x 3, 12 bytes a row
        const auto without = [](std::vector<tiffentry> entries, std::uint16_t tag) {
            entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.tag == tag; }), entries.end());
            return entries;
        };
        const auto with = [](std::vector<tiffentry> entries, const tiffentry& changed) {
            for (auto& e : entries)
                if (e.tag == changed.tag) e = changed;
            return entries;
        };
        // One strip of 4 x 2 holding 18 of its 24 bytes, the directory right
        // after it: libtiff would take a count computed from the image size.
        images.push_back(refused("tiff-one-strip-short.tif", little.bytes(rows.substr(0, 18), rgbentries(4, 2, 2, {8}, {18})),
                                 "damaged TIFF data: strip 0 (18 bytes at offset 8) holds fewer bytes than the 24 its rows take\n"));
        // A strip a row, the middle one holding 6 of its 12 bytes: libtiff
        // would compute every count from the image's length.
        images.push_back(refused("tiff-middle-strip-short.tif",
                                 little.bytes(twelve.substr(0, 18) + twelve.substr(24), rgbentries(4, 3, 1, {8, 20, 26}, {12, 6, 12})),
                                 "damaged TIFF data: strip 1 (6 bytes at offset 20) holds fewer bytes than the 12 its rows take\n"));
        images.push_back(refused("tiff-strip-one-byte-short.tif", little.bytes(rows.substr(0, 23), rgbentries(4, 2, 1, {8, 20}, {12, 11})),
                                 "damaged TIFF data: strip 1 (11 bytes at offset 20) holds fewer bytes than the 12 its rows take\n"));
        // One offset for three strips: libtiff would pad the table with offset 0.
        images.push_back(refused("tiff-one-offset-for-three-strips.tif", little.bytes(twelve, rgbentries(4, 3, 1, {8}, {12, 12, 12})),
                                 "damaged TIFF data: the StripOffsets entry holds 1 value, where the image has 3 strips\n"));
        // Planar, a strip a plane, the last plane's a byte short.
        std::string planes;
        for (const auto red : eight) planes += static_cast<char>(red);
        planes += std::string(8, '\x11') + std::string(7, '\x22');
        std::vector<tiffentry> planarentries = rgbentries(4, 2, 2, {8, 16, 24}, {8, 8, 7});
        planarentries.push_back({284, 3, {2}});
        images.push_back(refused("tiff-planar-last-plane-short.tif", little.bytes(planes, planarentries),
                                 "damaged TIFF data: strip 2 (7 bytes at offset 24) holds fewer bytes than the 8 its rows take\n"));
        // A strip one byte past the end of the file: the file's length is
        // known once it is made, the offset's entry keeps its size.
        std::string pastend = little.bytes(rows, rgbentries(4, 2, 1, {8, 20}, {12, 12}));
        const std::uint64_t length = pastend.size();
        pastend = little.bytes(rows, rgbentries(4, 2, 1, {8, length - 11}, {12, 12}));
        images.push_back(refused("tiff-strip-one-byte-past-the-end.tif", pastend,
                                 "damaged TIFF data: strip 1 (12 bytes at offset " + std::to_string(length - 11) +
                                     ") lies past the end of the file of " + std::to_string(length) + " bytes\n"));
        // A strip read from the file's header, or from the directory: no
        // writer puts one there, and a damaged table's values lead there.
        images.push_back(refused("tiff-strip-in-the-header.tif", little.bytes(rows, rgbentries(4, 2, 1, {8, 0}, {12, 12})),
                                 "damaged TIFF data: strip 1 (12 bytes at offset 0) overlaps its header\n"));
        images.push_back(refused("tiff-strip-in-the-directory.tif", little.bytes(rows, rgbentries(4, 2, 1, {8, 34}, {12, 12})),
                                 "damaged TIFF data: strip 1 (12 bytes at offset 34) overlaps its first image directory\n"));
        // Compression stored once per sample, as early writers did.
        images.push_back({"tiff-compression-per-sample.tif", little.bytes(rows, with(rgbentries(4, 2, 2, {8}, {24}), {259, 3, {1, 1, 1}})),
                          "", knowngrid(4, eight)});
        images.push_back(refused("tiff-compression-per-sample-differing.tif",
                                 little.bytes(rows, with(rgbentries(4, 2, 2, {8}, {24}), {259, 3, {1, 5, 1}})),
                                 "unsupported TIFF data: Compression differs from sample to sample\n"));
        // LONG8 is BigTIFF's alone: a classic file's entry has no room for it.
        images.push_back(refused("tiff-compression-as-long8-classic.tif", little.bytes(rows, with(rgbentries(4, 2, 2, {8}, {24}), {259, 16, {1}})),
                                 "damaged TIFF data: the Compression entry is of type 16, where SHORT or LONG is needed\n"));
        // A BigTIFF cut inside its 16-byte header.
        const std::string bigfile = big.bytes(rows, {{256, 4, {4}}, {257, 4, {2}}, {258, 3, {8, 8, 8}}, {262, 3, {2}}, {273, 16, {16}},
                                                     {277, 3, {3}}, {279, 16, {24}}});
        for (const std::size_t cut : {8, 15})
            images.push_back(refused("tiff-bigtiff-header-of-" + std::to_string(cut) + "-bytes.tif", bigfile.substr(0, cut),
                                     "damaged TIFF data: the file ends inside its header\n"));
        // A strip without StripByteCounts, left out by old writers: what
        // libtiff computes for it is its rows, within the file.
        images.push_back({"tiff-no-strip-byte-counts.tif", little.bytes(rows, without(rgbentries(4, 2, 2, {8}, {24}), 279)), "",
                          knowngrid(4, eight)});
        // The old code of Deflate (32946) decoded as code 8 is, the zlib way:
        // a surplus after the rows ignored.
        const std::string deflated = storedzlib(rows + std::string(1, '\x07'));
        images.push_back({"tiff-old-deflate-one-byte-too-many.tif",
                          little.bytes(deflated, rgbentries(4, 2, 2, {8}, {deflated.size()}, COMPRESSION_DEFLATE)), "",
                          knowngrid(4, eight)});
        // A planar file of RGB and three extra samples: the planes past the
        // fourth are never decoded, so damage in them changes nothing.
        {
            std::vector<std::string> streams;
            std::string red;
            for (const auto v : eight) red += static_cast<char>(v);
            for (const std::string& plane : {red, std::string(8, '\x11'), std::string(8, '\x22'), std::string(8, '\x33')})
                streams.push_back(storedzlib(plane));
            streams.push_back(std::string(12, '\xFF'));
            streams.push_back(std::string(12, '\xFF'));
            std::string data;
            std::vector<std::uint64_t> offsets, counts;
            for (const auto& stream : streams) {
                offsets.push_back(8 + data.size());
                counts.push_back(stream.size());
                data += stream;
            }
            std::vector<tiffentry> entries = with(with(rgbentries(4, 2, 2, offsets, counts, COMPRESSION_ADOBE_DEFLATE), {277, 3, {6}}),
                                                  {258, 3, {8, 8, 8, 8, 8, 8}});
            entries.push_back({284, 3, {2}});
            entries.push_back({338, 3, {2, 0, 0}});
            images.push_back({"tiff-planar-extra-planes-never-decoded.tif", little.bytes(data, entries), "", knowngrid(4, eight)});
        }
    }
    // A Deflate strip is read as far as its rows, not to its stream's end
    // (which would inflate each strip twice): cut short after its rows, or
    // ending in a flush without a final block, it still gives its rows; a
    // wrong checksum is found where the stream ends with the strip's rows.
    {
        uLongf size = compressBound(rows.size());
        std::string whole(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(whole.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 6) != Z_OK)
            throw std::runtime_error("zlib can't compress");
        whole.resize(size);
        const auto deflatefile = [&](const std::string& stream) {
            return little.bytes(stream, rgbentries(4, 2, 2, {8}, {stream.size()}, COMPRESSION_ADOBE_DEFLATE));
        };
        images.push_back({"tiff-deflate-whole-stream.tif", deflatefile(whole), "", knowngrid(4, eight)});
        images.push_back({"tiff-deflate-without-checksum.tif", deflatefile(whole.substr(0, whole.size() - 4)), "", knowngrid(4, eight)});
        images.push_back({"tiff-deflate-sync-flush-without-final-block.tif", deflatefile(syncflushedzlib(rows)), "", knowngrid(4, eight)});
        std::string badsum = whole;
        badsum.back() = static_cast<char>(badsum.back() ^ 1);
        images.push_back(refused("tiff-deflate-wrong-checksum.tif", deflatefile(badsum), "damaged TIFF data: "));
        images.push_back({"tiff-deflate-bytes-after-the-stream.tif", deflatefile(whole + "tail"), "", knowngrid(4, eight)});
    }
    // Each place and size the format fixes, at its edge.
    {
        // A strip over the directory's next-directory offset, one ending on
        // the directory's first byte (the directory starts right after the
        // 24 bytes of data, at 32, and takes 2 + 9 x 12 + 4 bytes), and one
        // inside a BigTIFF's 16-byte header: their pixels would be the
        // file's own structure.
        images.push_back(refused("tiff-strip-over-the-next-directory-offset.tif",
                                 little.bytes(rows, rgbentries(4, 2, 1, {8, 142}, {12, 12})),
                                 "damaged TIFF data: strip 1 (12 bytes at offset 142) overlaps its first image directory\n"));
        images.push_back(refused("tiff-strip-ending-on-the-directory.tif", little.bytes(rows, rgbentries(4, 2, 1, {8, 21}, {12, 12})),
                                 "damaged TIFF data: strip 1 (12 bytes at offset 21) overlaps its first image directory\n"));
        images.push_back(refused("tiff-bigtiff-strip-in-the-header.tif",
                                 big.bytes(rows, {{256, 4, {4}}, {257, 4, {2}}, {258, 3, {8, 8, 8}}, {259, 3, {1}}, {262, 3, {2}},
                                                  {273, 16, {8, 28}}, {277, 3, {3}}, {278, 4, {1}}, {279, 16, {12, 12}}}),
                                 "damaged TIFF data: strip 0 (12 bytes at offset 8) overlaps its header\n"));
        std::vector<tiffentry> twice = rgbentries(4, 2, 2, {8}, {24});
        twice.push_back({259, 3, {1}});
        images.push_back(refused("tiff-entry-given-twice.tif", little.bytes(rows, twice),
                                 "damaged TIFF data: the Compression entry appears twice\n"));
        // RGB of five samples, one of them marked extra: libtiff makes both
        // samples past the third extra ones.
        std::string five;
        for (const auto red : eight) five += std::string{static_cast<char>(red), 1, 2, 3, 4};
        std::vector<tiffentry> fiveentries = rgbentries(4, 2, 2, {8}, {40});
        for (auto& e : fiveentries) {
            if (e.tag == 258) e.values = {8, 8, 8, 8, 8};
            if (e.tag == 277) e.values = {5};
        }
        fiveentries.push_back({338, 3, {0}});
        images.push_back(refused("tiff-extra-samples-read-as-2.tif", little.bytes(five, fiveentries),
                                 "damaged TIFF data: the ExtraSamples entry (1 extra samples of 5) is read by the decoder as 2\n"));
        // A directory of 4096 entries is read; one of 4097 is no real file's.
        for (const int entries : {4096, 4097}) {
            std::vector<tiffentry> many = rgbentries(4, 2, 2, {8}, {24});
            for (int tag = 40000; many.size() < static_cast<std::size_t>(entries); ++tag) many.push_back({static_cast<std::uint16_t>(tag), 3, {7}});
            const std::string name = "tiff-directory-of-" + std::to_string(entries) + "-entries.tif";
            if (entries == 4096) images.push_back({name, little.bytes(rows, many), "", knowngrid(4, eight)});
            else images.push_back(refused(name, little.bytes(rows, many),
                                          "damaged TIFF data: the first image directory claims 4097 entries; at most 4096 are read\n"));
        }
        // libtiff would guess a photometric interpretation left out.
        std::vector<tiffentry> nophotometric = rgbentries(4, 2, 2, {8}, {24});
        nophotometric.erase(std::remove_if(nophotometric.begin(), nophotometric.end(), [](const auto& e) { return e.tag == 262; }),
                            nophotometric.end());
        images.push_back(refused("tiff-no-photometric-interpretation.tif", little.bytes(rows, nophotometric),
                                 "damaged TIFF data: no photometric interpretation\n"));
        // Tiles whose sides are not multiples of 16, as the format needs:
        // libtiff would read them skewed.
        for (const auto& [across, down] : {std::pair{15, 16}, std::pair{16, 24}}) {
            std::vector<tiffentry> tiled = rgbentries(16, 16, 16, {8}, {768});
            tiled.erase(std::remove_if(tiled.begin(), tiled.end(), [](const auto& e) { return e.tag == 273 || e.tag == 278 || e.tag == 279; }),
                        tiled.end());
            const std::uint64_t tiles = across == 15 ? 2 : 1;
            tiled.push_back({322, 3, {static_cast<std::uint64_t>(across)}});
            tiled.push_back({323, 3, {static_cast<std::uint64_t>(down)}});
            tiled.push_back({324, 4, std::vector<std::uint64_t>(tiles, 8)});
            tiled.push_back({325, 4, std::vector<std::uint64_t>(tiles, 720)});
            const std::string size = std::to_string(across) + "x" + std::to_string(down);
            images.push_back(refused("tiff-tiles-of-" + size + ".tif", little.bytes(std::string(768 * 2, '\x40'), tiled),
                                     "damaged TIFF data: tiles of " + size + " pixels, where the format needs multiples of 16\n"));
        }
    }
    // Samples of undefined format (4), as libtiff reads early writers' DataType tag: unsigned.
    images.push_back(converted("tiff-undefined-sample-format.tif", tiff({.sampleformat = SAMPLEFORMAT_VOID})));
    images.push_back(converted("tiff-undefined-sample-format-16-bit.tif", tiff({.bits = 16, .sampleformat = SAMPLEFORMAT_VOID})));
    // JPEG YCbCr in separate planes, with an alpha plane or without: libjpeg
    // turns YCbCr into RGB only when the three come together.
    for (const int samples : {3, 4}) {
        std::vector<tiffentry> entries = {{256, 4, {4}}, {257, 4, {2}}, {258, 3, std::vector<std::uint64_t>(samples, 8)}, {259, 3, {7}},
                                          {262, 3, {6}}, {273, 4, std::vector<std::uint64_t>(samples, 8)}, {277, 3, {static_cast<std::uint64_t>(samples)}},
                                          {278, 4, {2}}, {279, 4, std::vector<std::uint64_t>(samples, 24)}, {284, 3, {2}}};
        if (samples == 4) entries.push_back({338, 3, {2}});
        images.push_back(refused(samples == 4 ? "tiff-jpeg-ycbcr-planar-with-alpha.tif" : "tiff-jpeg-ycbcr-planar.tif",
                                 little.bytes(rows, entries), "unsupported TIFF data: YCbCr in separate planes\n"));
    }
    // A YCbCr JPEG strip at the end holding a whole strip of rows, where
    // the image has fewer left: the rows it needs are read, the rest
    // ignored, as libtiff recovers it. Made from a 4 x 32 file in strips of
    // 16 rows whose length is then made 20; its grid is the first 20 rows
    // of the whole file's, read by libtiff's plainest call.
    {
        const int w = 4, tall = 32, kept = 20;
        std::vector<std::uint16_t> samples;
        for (int i = 0; i < w * tall; ++i)
            samples.insert(samples.end(), {static_cast<std::uint16_t>(formatreds[(i * 5 + i / w) % formatreds.size()]), 90, 40});
        const std::string whole = tiffbytes(w, tall, samples, {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rowsperstrip = 16});
        std::vector<std::uint8_t> reds = rgbareds(whole, w, tall);
        reds.resize(w * kept);
        std::string shorter = whole;
        const std::size_t length = shorter.find(littleendian(257, 2) + littleendian(3, 2) + littleendian(1, 4) + littleendian(tall, 2));
        if (length == std::string::npos) throw std::logic_error("no ImageLength entry of 32 as a SHORT");
        shorter.replace(length + 8, 2, littleendian(kept, 2));
        images.push_back({"tiff-jpeg-last-strip-holds-a-whole-strip.tif", shorter, "", anygrid(w, reds)});
    }
    // RGB whose third sample is an extra one has two colour channels.
    images.push_back(refused("tiff-rgb-of-2-colour-channels.tif", tiff({.samples = 3, .extrasamples = 1}),
                             "RGB image of 2 colour channels and 1 extra sample per pixel" + colourless));
    images.push_back(refused("tiff-cmyk-of-3-colour-channels.tif", tiff({.photometric = PHOTOMETRIC_SEPARATED, .samples = 4, .extrasamples = 1}),
                             "CMYK image of 3 colour channels and 1 extra sample per pixel" + colourless));
    // RGB needs three samples.
    images.push_back(refused("tiff-rgb-of-2-samples.tif", tiffbytes(width, height, greyalpha, {.samples = 2}),
                             "damaged TIFF data: RGB with 2 samples per pixel\n"));
    // 16-bit planar samples are rounded as chunky ones are.
    images.push_back({"tiff-16-bit-planar-rounding.tif",
                      tiffbytes(4, 1, {0, 9, 9, 255, 9, 9, 65280, 9, 9, 65535, 9, 9}, {.bits = 16, .planar = true}), "",
                      knowngrid(4, {0, 1, 254, 255})});
    // A row of three tiles, the last one partly outside the image.
    {
        const int w = 40, h = 20;
        std::vector<std::uint8_t> reds;
        std::vector<std::uint16_t> samples;
        for (int i = 0; i < w * h; ++i) {
            reds.push_back(formatreds[(i * 7 + i / w) % formatreds.size()]);
            samples.insert(samples.end(), {reds.back(), 1, 2});
        }
        images.push_back({"tiff-row-of-three-tiles.tif", tiffbytes(w, h, samples, {.tile = 16}), "", knowngrid(w, reds)});
    }
    // A libtiff message of two lines (JPEG data sampled 2x2 whose tag says
    // 1x1) is reported on one.
    {
        std::string jpeg = tiff({.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rowsperstrip = 16});
        const std::string subsampling = littleendian(530, 2) + littleendian(3, 2) + littleendian(2, 4);
        const std::size_t at = jpeg.find(subsampling);
        if (at == std::string::npos) throw std::logic_error("no YCbCrSubsampling entry in the JPEG TIFF");
        jpeg.replace(at + 8, 4, littleendian(1, 2) + littleendian(1, 2));
        images.push_back(refused("tiff-jpeg-sampling-tag-wrong.tif", jpeg, "damaged TIFF data: "));
    }
    return images;
}

std::vector<testimage> tiffdirectorysweep() {
    const auto seed = [](const tiffoptions& options) { return tiffbytes(width, height, samplesof(options.samples), options); };
    const struct {
        const char* name;
        std::string bytes;
        bool jpeg = false;
    } seeds[] = {
        {"lzw-predictor", seed({.compression = COMPRESSION_LZW, .predictor = 2})},
        {"deflate-predictor", seed({.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = 2})},
        {"strips-of-a-row", seed({.rowsperstrip = 1})},
        {"lzw-tiles", seed({.compression = COMPRESSION_LZW, .tile = 16})},
        {"planar", seed({.planar = true})},
        {"jpeg", seed({.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rowsperstrip = 16}), true},
        {"fill-order-2", seed({.fillorder = 2})},
        {"bigtiff-big-endian", seed({.rowsperstrip = 1, .bigendian = true, .bigtiff = true})},
    };
    std::vector<testimage> files;
    for (const auto& s : seeds) {
        const std::string& bytes = s.bytes;
        const bool big = bytes[0] == 'M', bigtiff = bytes[2] == 43 || bytes[3] == 43;
        const auto number = [&](std::size_t at, int size) {
            std::uint64_t v = 0;
            for (int i = 0; i < size; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + (big ? i : size - 1 - i)]);
            return v;
        };
        const auto put = [&](std::string& out, std::size_t at, std::uint64_t v, int size) {
            for (int i = 0; i < size; ++i) out[at + (big ? size - 1 - i : i)] = static_cast<char>(v >> (8 * i) & 0xFF);
        };
        const int fieldsize = bigtiff ? 8 : 4, entrysize = bigtiff ? 20 : 12, countsize = bigtiff ? 8 : 2;
        const std::size_t directory = bigtiff ? number(8, 8) : number(4, 4);
        const std::uint64_t entries = number(directory, countsize);
        const std::string grid = s.jpeg ? rgbagrid(bytes) : knowngrid(width, formatreds);
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::size_t at = directory + countsize + e * entrysize;
            const std::string name = std::string("tiff-sweep-") + s.name + "-tag-" + std::to_string(number(at, 2));
            const auto add = [&](const std::string& change, std::size_t field, std::uint64_t value, int size) {
                std::string changed = bytes;
                put(changed, field, value, size);
                files.push_back({name + "-" + change + ".tif", changed, "", grid});
            };
            for (std::uint16_t type = 1; type <= 18; ++type)
                if (type != number(at + 2, 2)) add("type-" + std::to_string(type), at + 2, type, 2);
            for (const std::uint64_t count : {0, 2, 3})
                if (count != number(at + 4, fieldsize)) add("count-" + std::to_string(count), at + 4, count, fieldsize);
            add("value-0", at + 4 + fieldsize, 0, fieldsize);
        }
    }
    return files;
}

std::vector<testimage> webpkinds() {
    const auto bytes = [](std::size_t size, std::uint8_t* data) {
        std::string out(reinterpret_cast<const char*>(data), size);
        WebPFree(data);
        return out;
    };
    std::vector<std::uint8_t> rgb, rgba;
    for (const auto v : samplesof(3)) rgb.push_back(static_cast<std::uint8_t>(v));
    for (const auto v : samplesof(4)) rgba.push_back(static_cast<std::uint8_t>(v));
    std::uint8_t* out = nullptr;
    std::size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &out);
    const std::string lossless = bytes(size, out);
    size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    const std::string losslessalpha = bytes(size, out);
    // Lossy: a larger picture, whose grid comes from libwebp's plainest decoding call.
    const int w = 48, h = 32;
    const std::vector<std::uint8_t> photo = photosamples(w, h, 3, 3);
    size = WebPEncodeRGB(photo.data(), w, h, w * 3, 80, &out);
    const std::string lossy = bytes(size, out);
    const std::vector<std::uint8_t> photoalpha = photosamples(w, h, 4, 4);
    size = WebPEncodeRGBA(photoalpha.data(), w, h, w * 4, 80, &out);
    const std::string lossyalpha = bytes(size, out);
    const auto decodedgrid = [&](const std::string& file, int channels) {
        int dw = 0, dh = 0;
        std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &dw, &dh);
        if (pixels == nullptr || dw != w || dh != h || channels < 3) throw std::runtime_error("libwebp can't read its own file");
        std::vector<std::uint8_t> reds;
        for (int i = 0; i < w * h; ++i) reds.push_back(pixels[4 * i]);
        WebPFree(pixels);
        return anygrid(w, reds);
    };
    // An animation: its extended header says so; the frames never matter.
    const auto chunk = [](const std::string& type, const std::string& data) {
        return type + littleendian(static_cast<std::uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
    };
    const std::string vp8x = chunk("VP8X", std::string("\x02\0\0\0", 4) + littleendian(width - 1, 3) + littleendian(height - 1, 3));
    const std::string anim = chunk("ANIM", std::string(6, '\0'));
    const std::string animation = "RIFF" + littleendian(static_cast<std::uint32_t>(4 + vp8x.size() + anim.size()), 4) + "WEBP" + vp8x + anim;
    std::string corrupt = lossy;
    for (std::size_t i = 40; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string corruptlossless = lossless;
    for (std::size_t i = 25; i < corruptlossless.size(); ++i) corruptlossless[i] = '\xFF';
    // Lossless, 16384 x 2 pixels: libwebp's own limit, one more than
    // lossy's and than its encoder writes. Put together bit by bit: no
    // transform, no colour cache, and a prefix code of one symbol for each
    // of green, red, blue, alpha and distance, so every pixel is the same
    // (red 204) and takes no bits.
    std::string vp8l = "\x2F";
    {
        std::uint64_t bits = 0;
        int count = 0;
        const auto put = [&](std::uint64_t value, int n) {
            bits |= value << count;
            count += n;
            while (count >= 8) {
                vp8l += static_cast<char>(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        put(16384 - 1, 14), put(2 - 1, 14), put(0, 1), put(0, 3);  // size, no alpha, version 0
        put(0, 1), put(0, 1), put(0, 1);                             // no transform, colour cache or meta codes
        for (const int symbol : {0x11, 204, 0x22, 255}) put(1, 1), put(0, 1), put(1, 1), put(symbol, 8);
        put(1, 1), put(0, 1), put(0, 1), put(0, 1);  // distance: the symbol 0
        put(0, 7);
    }
    const std::string wide = "RIFF" + littleendian(static_cast<std::uint32_t>(4 + 8 + vp8l.size() + vp8l.size() % 2), 4) + "WEBP" +
                             chunk("VP8L", vp8l);
    const std::vector<std::uint8_t> widereds(2 * 16384, 204);
    // Lossless, 1000 x 100: rows after the first band.
    std::vector<std::uint8_t> tallrows, tallreds;
    for (int i = 0; i < 1000 * 100; ++i) {
        tallreds.push_back(formatreds[(i % 1000 + 3 * (i / 1000)) % formatreds.size()]);
        tallrows.insert(tallrows.end(), {tallreds.back(), 7, 9});
    }
    size = WebPEncodeLosslessRGB(tallrows.data(), 1000, 100, 1000 * 3, &out);
    const std::string tall = bytes(size, out);
    // 70 KiB of colour profile before the image data, in the extended format.
    const std::string iccp = chunk("ICCP", std::string(70 << 10, '\x5A'));
    const std::string withprofile = chunk("VP8X", std::string("\x20\0\0\0", 4) + littleendian(width - 1, 3) + littleendian(height - 1, 3)) +
                                    iccp + lossless.substr(12);
    const std::string profilefirst = "RIFF" + littleendian(static_cast<std::uint32_t>(4 + withprofile.size()), 4) + "WEBP" + withprofile;
    return {
        {"webp-lossless-16384-wide.webp", wide, "", knowngrid(16384, widereds)},
        {"webp-lossless-1000x100.webp", tall, "", knowngrid(1000, tallreds)},
        converted("webp-profile-of-70-kib-first.webp", profilefirst),
        converted("webp-lossless.webp", lossless),
        converted("webp-lossless-alpha.webp", losslessalpha),
        {"webp-lossy.webp", lossy, "", decodedgrid(lossy, 3)},
        {"webp-lossy-alpha.webp", lossyalpha, "", decodedgrid(lossyalpha, 4)},
        refused("webp-animated.webp", animation, "unsupported WebP data: an animation\n"),
        refused("webp-cut-in-half.webp", lossy.substr(0, lossy.size() / 2), "damaged WebP data: the file ends before the image does\n"),
        refused("webp-lossless-cut-in-half.webp", lossless.substr(0, lossless.size() / 2), "damaged WebP data: "),
        refused("webp-header-alone.webp", lossy.substr(0, 20), "damaged WebP data: "),
        refused("webp-corrupt.webp", corrupt, "damaged WebP data: "),
        refused("webp-lossless-corrupt.webp", corruptlossless, "damaged WebP data: "),
    };
}

namespace {

// A BMP's info header of `size` bytes (40 and longer; 12 for OS/2's), then
// `masks` where the 40-byte header takes them after it.
struct bmpoptions {
    std::uint32_t headersize = 40;
    std::int32_t width = 4;   // the small image's
    std::int32_t height = 3;  // negative: top-down
    int bitcount = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks = {};  // red, green, blue[, alpha]
};

std::string infoheader(const bmpoptions& o) {
    if (o.headersize == 12)
        return littleendian(12, 4) + littleendian(o.width, 2) + littleendian(o.height, 2) + littleendian(1, 2) + littleendian(o.bitcount, 2);
    std::string header = littleendian(o.headersize, 4) + littleendian(o.width, 4) + littleendian(o.height, 4) + littleendian(1, 2) +
                         littleendian(o.bitcount, 2) + littleendian(o.compression, 4) + std::string(20, '\0');
    std::string masks;
    for (const auto mask : o.masks) masks += littleendian(mask, 4);
    if (o.headersize == 40) return header + masks;
    masks.resize(o.headersize - 40, '\0');
    return header + masks;
}

// Rows of the small image as a BMP stores them: bottom-up unless top-down,
// each padded to 4 bytes; `pixel` gives a pixel's bytes from its samples.
template <class pixelbytes>
std::string bmprows(bool topdown, const pixelbytes& pixel) {
    const auto samples = samplesof(4);
    std::string rows;
    for (int i = 0; i < height; ++i) {
        const int y = topdown ? i : height - 1 - i;
        std::string row;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
            row += pixel(samples[at], samples[at + 1], samples[at + 2], samples[at + 3]);
        }
        row.resize((row.size() + 3) / 4 * 4, '\0');
        rows += row;
    }
    return rows;
}

std::string bmpfile(const std::string& info, const std::string& pixels, std::uint32_t pixeloffset = 0) {
    const std::uint32_t offset = pixeloffset != 0 ? pixeloffset : static_cast<std::uint32_t>(14 + info.size());
    return "BM" + littleendian(static_cast<std::uint32_t>(14 + info.size() + pixels.size()), 4) + std::string(4, '\0') +
           littleendian(offset, 4) + info + pixels;
}

std::string bgr(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t) {
    return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
}
std::string bgrx(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) { return bgr(r, g, b, a) + static_cast<char>(a); }

std::string sixteen(std::uint32_t v) { return littleendian(v, 2); }

}  // namespace

std::vector<testimage> bmpkinds() {
    std::vector<testimage> images;
    const std::string rows24 = bmprows(false, bgr), rows32 = bmprows(false, bgrx);
    for (const std::uint32_t size : {12u, 40u, 52u, 56u, 108u, 124u})
        images.push_back(converted("bmp-24-bit-header-" + std::to_string(size) + ".bmp", bmpfile(infoheader({.headersize = size}), rows24)));
    images.push_back(converted("bmp-24-bit-top-down.bmp", bmpfile(infoheader({.height = -height}), bmprows(true, bgr))));
    images.push_back(converted("bmp-32-bit.bmp", bmpfile(infoheader({.bitcount = 32}), rows32)));
    images.push_back(converted("bmp-32-bit-bitfields.bmp",
                               bmpfile(infoheader({.bitcount = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}), rows32)));
    images.push_back(converted("bmp-32-bit-alpha-bitfields.bmp",
                               bmpfile(infoheader({.bitcount = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}), rows32)));
    images.push_back(converted("bmp-32-bit-v5-rgba.bmp",
                               bmpfile(infoheader({.headersize = 124, .bitcount = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}), rows32)));
    // Red in the high bits of 32, another order: 0xRRBBGGAA... as masks say.
    images.push_back(converted("bmp-32-bit-red-high.bmp",
                               bmpfile(infoheader({.bitcount = 32, .compression = 3, .masks = {0xFF000000, 0xFF, 0xFF00}}),
                                       bmprows(false, [](std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t) {
                                           return littleendian(static_cast<std::uint32_t>(r) << 24 | b << 8 | g, 4);
                                       }))));
    // 16 bits: 5-5-5, 5-6-5 and 4-4-4-4; a red of v in n bits becomes round(v x 255 / (2^n - 1)).
    const std::vector<std::uint32_t> fields{0, 1, 6, 12, 15, 31, 17, 25, 3, 9, 30, 2};
    const auto rows16 = [&](int redshift, int greenshift, int redbits) {
        std::string rows;
        for (int i = 0; i < height; ++i) {
            const int y = height - 1 - i;
            for (int x = 0; x < width; ++x) {
                const std::uint32_t red = fields[y * width + x] & ((1u << redbits) - 1);
                rows += sixteen(red << redshift | (static_cast<std::uint32_t>(x) << greenshift) | 3);
            }
        }
        return rows;
    };
    const auto expected = [&](int redbits) {
        std::vector<std::uint8_t> reds;
        for (const auto field : fields) {
            const std::uint32_t most = (1u << redbits) - 1;
            reds.push_back(static_cast<std::uint8_t>(std::lround((field & most) * 255.0 / most)));
        }
        return anygrid(width, reds);
    };
    images.push_back({"bmp-16-bit-555.bmp", bmpfile(infoheader({.bitcount = 16}), rows16(10, 5, 5)), "", expected(5)});
    images.push_back({"bmp-16-bit-565.bmp", bmpfile(infoheader({.bitcount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x1F}}), rows16(11, 5, 5)), "", expected(5)});
    images.push_back({"bmp-16-bit-4444.bmp",
                      bmpfile(infoheader({.headersize = 56, .bitcount = 16, .compression = 3, .masks = {0xF00, 0xF0, 0xF, 0xF000}}), rows16(8, 4, 4)), "",
                      expected(4)});

    // Refused.
    const std::string palette(4 * 256, '\x10');
    const std::string indexed = "indexed-colour image (1 channel per pixel)" + colourless;
    for (const int bits : {1, 4, 8})
        images.push_back(refused("bmp-palette-" + std::to_string(bits) + "-bit.bmp",
                                 bmpfile(infoheader({.bitcount = bits}) + palette, std::string(64, '\0')), indexed));
    images.push_back(refused("bmp-rle8.bmp", bmpfile(infoheader({.bitcount = 8, .compression = 1}) + palette, std::string("\x04\x01\0\x01", 4)), indexed));
    images.push_back(refused("bmp-rle4.bmp", bmpfile(infoheader({.bitcount = 4, .compression = 2}) + palette, std::string("\x04\x11\0\x01", 4)), indexed));
    images.push_back(refused("bmp-jpeg.bmp", bmpfile(infoheader({.bitcount = 0, .compression = 4}), std::string(64, '\0')),
                             "unsupported BMP data: JPEG-compressed pixels\n"));
    images.push_back(refused("bmp-png.bmp", bmpfile(infoheader({.bitcount = 0, .compression = 5}), std::string(64, '\0')),
                             "unsupported BMP data: PNG-compressed pixels\n"));
    images.push_back(refused("bmp-compression-9.bmp", bmpfile(infoheader({.compression = 9}), rows24), "unsupported BMP data: compression 9\n"));
    images.push_back(refused("bmp-64-bit.bmp", bmpfile(infoheader({.bitcount = 64}), rows32 + rows32), "unsupported BMP data: 64 bits per pixel\n"));

    // Damaged, and sizes claimed.
    const std::string sound = bmpfile(infoheader({}), rows24);
    images.push_back(refused("bmp-cut-short.bmp", sound.substr(0, sound.size() - 1), "damaged BMP data: the file ends before its pixel data does"));
    images.push_back(refused("bmp-header-cut.bmp", sound.substr(0, 30), "damaged BMP data: the file ends inside its header\n"));
    images.push_back(refused("bmp-pixels-past-the-end.bmp", bmpfile(infoheader({}), rows24, 5000), "damaged BMP data: the pixel data starts past the end of the file\n"));
    // A 108-byte header with masks, the pixels said to start inside it.
    images.push_back(refused("bmp-108-byte-header-pixels-inside-it.bmp",
                             bmpfile(infoheader({.headersize = 108, .bitcount = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}), rows32, 14 + 100),
                             "damaged BMP data: the pixel data starts inside the header\n"));
    // 32 bits, 1000 x 100: taller than one piece of reading (128 KiB).
    {
        const int w = 1000, h = 100;
        std::vector<std::uint8_t> reds;
        for (int i = 0; i < w * h; ++i) reds.push_back(formatreds[(i % w + 5 * (i / w)) % formatreds.size()]);
        std::string pixels;
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) pixels += {'\x40', '\x50', static_cast<char>(reds[static_cast<std::size_t>(y) * w + x]), '\0'};
        images.push_back({"bmp-32-bit-1000x100.bmp", bmpfile(infoheader({.width = w, .height = h, .bitcount = 32}), pixels), "", knowngrid(w, reds)});
    }
    images.push_back(refused("bmp-pixels-inside-the-header.bmp", bmpfile(infoheader({}), rows24, 20), "damaged BMP data: the pixel data starts inside the header\n"));
    images.push_back(refused("bmp-header-size-41.bmp", bmpfile(infoheader({.headersize = 41}), rows24), "damaged BMP data: unknown header size 41\n"));
    images.push_back(refused("bmp-empty-mask.bmp", bmpfile(infoheader({.bitcount = 32, .compression = 3, .masks = {0xFF0000, 0, 0xFF}}), rows32),
                             "damaged BMP data: empty green mask\n"));
    images.push_back(refused("bmp-overlapping-masks.bmp", bmpfile(infoheader({.bitcount = 32, .compression = 3, .masks = {0xFF0000, 0xFFFF00, 0xFF}}), rows32),
                             "damaged BMP data: red and green masks overlap\n"));
    images.push_back(refused("bmp-negative-width.bmp", bmpfile(infoheader({.width = -53}), rows24), "damaged BMP data: negative width -53\n"));
    images.push_back(refused("bmp-width-2^31-1.bmp", bmpfile(infoheader({.width = 0x7FFFFFFF}), rows24),
                             "image too large: 2147483647 pixels wide; at most 1000000 are supported\n"));
    images.push_back(refused("bmp-claims-1000000x1000000.bmp", bmpfile(infoheader({.width = 1000000, .height = 1000000}), rows24),
                             "damaged BMP data: the file ends before its pixel data does"));
    // The pixel data starting right at the end of the file, and one past it.
    for (const std::uint32_t past : {0u, 1u})
        images.push_back(refused("bmp-pixels-at-the-end-plus-" + std::to_string(past) + ".bmp",
                                 bmpfile(infoheader({}), "", static_cast<std::uint32_t>(14 + 40 + past)), "damaged BMP data: the "));
    images.push_back(refused("bmp-palette-2-bit.bmp", bmpfile(infoheader({.bitcount = 2}) + palette.substr(0, 16), std::string(12, '\0')), indexed));
    images.push_back(refused("bmp-rle8-at-24-bits.bmp", bmpfile(infoheader({.bitcount = 24, .compression = 1}), rows24),
                             "damaged BMP data: 24 bits per pixel for palette indices\n"));
    for (const std::uint32_t size : {16u, 64u})
        images.push_back(refused("bmp-os2-header-" + std::to_string(size) + ".bmp", bmpfile(infoheader({.headersize = 40}).replace(0, 4, littleendian(size, 4)) + std::string(24, '\0'), rows24),
                                 "unsupported BMP data: OS/2 2.x header\n"));
    images.push_back(refused("bmp-width-0.bmp", bmpfile(infoheader({.width = 0}), rows24), "damaged BMP data: an image of 0x3 pixels\n"));
    images.push_back(refused("bmp-height-0.bmp", bmpfile(infoheader({.height = 0}), rows24), "damaged BMP data: an image of 4x0 pixels\n"));
    images.push_back(refused("bmp-mask-wider-than-the-pixel.bmp",
                             bmpfile(infoheader({.bitcount = 16, .compression = 3, .masks = {0x1F0000, 0x07E0, 0x1F}}), rows24),
                             "damaged BMP data: red mask wider than the pixel\n"));
    images.push_back(refused("bmp-mask-not-contiguous.bmp",
                             bmpfile(infoheader({.bitcount = 32, .compression = 3, .masks = {0xF0F00000, 0xFF00, 0xFF}}), rows32),
                             "damaged BMP data: red mask not contiguous\n"));
    // The 52-byte header with a fourth (alpha) mask, which it has no room
    // for: the mask follows it, and here the file ends.
    images.push_back(refused("bmp-52-byte-header-alpha-mask-missing.bmp",
                             bmpfile(infoheader({.headersize = 52, .width = 1, .height = 1, .bitcount = 32, .compression = 6,
                                                 .masks = {0xFF0000, 0xFF00, 0xFF}}), ""),
                             "damaged BMP data: the file ends inside its masks\n"));
    images.push_back(converted("bmp-52-byte-header-alpha-mask.bmp",
                               bmpfile(infoheader({.headersize = 52, .bitcount = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF}}) +
                                           littleendian(0xFF000000u, 4), rows32)));
    // Rows padded to four bytes: 24 bits, 5 pixels a row.
    {
        const std::vector<std::uint8_t> reds{0, 51, 102, 153, 204, 255, 254, 170, 128, 85};
        std::string stored;
        for (const int y : {1, 0}) {
            for (int x = 0; x < 5; ++x) stored += {'\x33', '\x44', static_cast<char>(reds[y * 5 + x])};
            stored += std::string(1, '\0');
        }
        images.push_back({"bmp-rows-padded.bmp", bmpfile(infoheader({.width = 5, .height = 2}), stored), "", knowngrid(5, reds)});
    }
    // Bottom-up, taller than a band: 1000 x 100, rows stored last first.
    {
        const int w = 1000, h = 100;
        std::vector<std::uint8_t> reds;
        for (int i = 0; i < w * h; ++i) reds.push_back(formatreds[(i % w + 5 * (i / w)) % formatreds.size()]);
        std::string stored;
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) stored += {'\x01', '\x02', static_cast<char>(reds[y * w + x])};
        images.push_back({"bmp-bottom-up-1000x100.bmp", bmpfile(infoheader({.width = w, .height = h}), stored), "", knowngrid(w, reds)});
    }
    return images;
}

namespace {

std::string icofile(const std::string& image, int type = 1) {
    return littleendian(0, 2) + littleendian(type, 2) + littleendian(1, 2) + std::string{4, 3, 0, 0} + littleendian(1, 2) +
           littleendian(32, 2) + littleendian(static_cast<std::uint32_t>(image.size()), 4) + littleendian(22, 4) + image;
}

std::string pngfile(int colourtype, int channels) {
    workdir dir;
    writepng("entry.png", width, height, colourtype, 8, samplesof(channels));
    return readfile("entry.png");
}

}  // namespace

std::vector<testimage> icokinds() {
    // An icon's bitmap: the header's height counts the AND mask's rows too.
    const auto dib = [](int bitcount, const std::string& rows) {
        return infoheader({.height = 2 * height, .bitcount = bitcount}) + rows + std::string(4 * height, '\0');
    };
    const std::string rgbapng = pngfile(6, 4);
    std::string iconpastend = icofile(rgbapng);
    iconpastend.resize(iconpastend.size() - 10);
    std::string shortentry = icofile(rgbapng);
    shortentry.replace(6 + 8, 4, littleendian(static_cast<std::uint32_t>(rgbapng.size() - 20), 4));
    // The same beyond the input's first block of reading.
    constexpr std::uint32_t far = 100000;
    std::string farshortentry = shortentry.substr(0, 22) + std::string(far - 22, '\0') + rgbapng;
    farshortentry.replace(6 + 12, 4, littleendian(far, 4));
    std::string emptyentry = icofile(rgbapng);
    emptyentry.replace(6 + 8, 4, littleendian(0, 4));
    // Two entries, the first pointing at the second.
    std::string insidedirectory = icofile(rgbapng);
    insidedirectory.replace(4, 2, littleendian(2, 2));
    insidedirectory.insert(22, std::string(16, '\0'));
    // 256 entries, each the same image, after the whole directory.
    std::string manyentries = littleendian(0, 2) + littleendian(1, 2) + littleendian(256, 2);
    for (int i = 0; i < 256; ++i)
        manyentries += icofile(rgbapng).substr(6, 8) + littleendian(static_cast<std::uint32_t>(rgbapng.size()), 4) +
                       littleendian(6 + 16 * 256, 4);
    manyentries += rgbapng;
    return {
        converted("ico-png.ico", icofile(pngfile(2, 3))),
        converted("ico-png-alpha.ico", icofile(rgbapng)),
        converted("cur-png.ico", icofile(rgbapng, 2)),
        converted("ico-dib-24-bit.ico", icofile(dib(24, bmprows(false, bgr)))),
        converted("ico-dib-32-bit.ico", icofile(dib(32, bmprows(false, bgrx)))),
        refused("ico-greyscale-png.ico", icofile(pngfile(0, 1)), "greyscale image (1 channel per pixel)" + colourless),
        refused("ico-palette-dib.ico", icofile(infoheader({.height = 2 * height, .bitcount = 8}) + std::string(4 * 256 + 64, '\0')),
                "indexed-colour image (1 channel per pixel)" + colourless),
        refused("ico-entry-past-the-end.ico", iconpastend, "damaged ICO data: the first image ("),
        refused("ico-directory-cut.ico", icofile(rgbapng).substr(0, 12), "damaged ICO data: the file ends inside its directory\n"),
        refused("ico-png-cut-short.ico", icofile(rgbapng.substr(0, rgbapng.size() - 20)), "damaged PNG data: "),
        // The image ends where its entry says, even where the file goes on.
        refused("ico-entry-shorter-than-its-png.ico", shortentry, "damaged PNG data: "),
        refused("ico-entry-shorter-than-its-png-far-in-the-file.ico", farshortentry, "damaged PNG data: "),
        refused("ico-no-entries.ico", littleendian(0, 2) + littleendian(1, 2) + littleendian(0, 2), "damaged ICO data: a directory of no images\n"),
        refused("cur-no-entries.ico", littleendian(0, 2) + littleendian(2, 2) + littleendian(0, 2), "damaged ICO data: a directory of no images\n"),
        refused("ico-empty-first-entry.ico", emptyentry, "damaged ICO data: the first image is empty\n"),
        refused("ico-entry-inside-the-directory.ico", insidedirectory,
                "damaged ICO data: the first image starts at offset 22, inside the directory of 38 bytes\n"),
        // 256 entries: the count's high byte counts.
        converted("ico-256-entries.ico", manyentries),
        converted("cur-256-entries.ico", manyentries.substr(0, 2) + littleendian(2, 2) + manyentries.substr(4)),
        // Three entries, the file ending inside the second.
        refused("ico-directory-cut-in-a-later-entry.ico", littleendian(0, 2) + littleendian(1, 2) + littleendian(3, 2) + icofile(rgbapng).substr(6, 16) + std::string(10, '\0'),
                "damaged ICO data: the file ends inside its directory\n"),
    };
}

std::vector<testimage> gifkinds() {
    const std::string header = "GIF89a" + littleendian(width, 2) + littleendian(height, 2) + std::string("\x80\0\0", 3);
    return {
        refused("gif89a.gif", header + std::string(6, '\0') + ",", "indexed-colour image (1 channel per pixel)" + colourless),
        refused("gif87a.gif", "GIF87a" + header.substr(6), "indexed-colour image (1 channel per pixel)" + colourless),
        refused("gif-cut-in-its-header.gif", header.substr(0, 10), "damaged GIF data: the file ends inside its header\n"),
    };
}

}  // namespace testsupport
