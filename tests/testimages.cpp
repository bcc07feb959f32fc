#include "testimages.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <stdexcept>

#include "testsupport.h"

namespace testsupport {

namespace {

// Unfiltered rows of a 4 x 3 image with `bytes` bytes per pixel.
std::string rawrows(int bytes, int extrarows = 0) {
    std::string raw;
    for (int row = 0; row < 3 + extrarows; ++row) {
        raw += '\0';
        for (int i = 0; i < 4 * bytes; ++i) raw += static_cast<char>(row * 40 + i * 13);
    }
    return raw;
}

pngchunk bad(pngchunk chunk) {
    chunk.badcrc = true;
    return chunk;
}

// The 64 x 48 JPEG with `bytes` written over its entropy-coded data, `offset`
// bytes after the scan header.
std::string jpegwithscandata(const std::string& bytes, std::size_t offset) {
    std::string jpeg = jpegbytes(64, 48, 3);
    const std::size_t scan = jpeg.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::logic_error("no scan");
    const std::size_t length = static_cast<unsigned char>(jpeg[scan + 2]) << 8 | static_cast<unsigned char>(jpeg[scan + 3]);
    jpeg.replace(scan + 2 + length + offset, bytes.size(), bytes);
    return jpeg;
}

// The 64 x 48 JPEG with a restart marker every 2 MCUs, its first restart
// marker `from` written as `to`.
std::string jpegwithrestartmarker(char from, char to) {
    std::string jpeg = jpegbytes(64, 48, 3, {.restartinterval = 2});
    const std::size_t marker = jpeg.find(std::string{'\xFF', from});
    if (marker == std::string::npos) throw std::logic_error("no restart marker");
    jpeg[marker + 1] = to;
    return jpeg;
}

// The 64 x 48 JPEG with byte `offset` of its scan header (from the SOS
// marker) set to `value`.
std::string jpegwithscanheader(std::size_t offset, char value) {
    std::string jpeg = jpegbytes(64, 48, 3);
    const std::size_t scan = jpeg.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::logic_error("no scan");
    jpeg[scan + offset] = value;
    return jpeg;
}

// A progressive JPEG whose first scan (the DC one) comes twice.
std::string jpegwithfirstscanrepeated() {
    const std::string jpeg = jpegbytes(64, 48, 3, {.progressive = true});
    const std::size_t first = jpeg.find("\xFF\xDA"), second = jpeg.find("\xFF\xDA", first + 2);
    if (second == std::string::npos) throw std::logic_error("too few scans");
    return jpeg.substr(0, second) + jpeg.substr(first, second - first) + jpeg.substr(second);
}

// The code of the first warning libjpeg gives decoding `jpeg` with its
// plainest calls: -1 for none, and also where an error ends the decoding
// first. The functions that call setjmp hold no C++ object a longjmp could skip.
struct firstwarning {
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    int code = -1;
};
bool startplain(jpeg_decompress_struct& cinfo, firstwarning& state, const std::string& jpeg) {
    if (setjmp(state.jump) != 0) return false;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    return true;
}
bool readplain(jpeg_decompress_struct& cinfo, firstwarning& state, JSAMPLE* row) {
    if (setjmp(state.jump) != 0) return false;
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &row, 1);
    jpeg_finish_decompress(&cinfo);
    return true;
}
int firstwarningof(const std::string& jpeg) {
    firstwarning state{};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&state.errors);
    cinfo.client_data = &state;
    state.errors.error_exit = [](j_common_ptr info) {
        auto& own = *static_cast<firstwarning*>(info->client_data);
        own.code = -1;
        std::longjmp(own.jump, 1);
    };
    state.errors.emit_message = [](j_common_ptr info, int level) {
        auto& own = *static_cast<firstwarning*>(info->client_data);
        if (level < 0 && own.code == -1) own.code = info->err->msg_code;
    };
    jpeg_create_decompress(&cinfo);
    if (startplain(cinfo, state, jpeg)) {
        std::string row(std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components), '\0');
        readplain(cinfo, state, reinterpret_cast<JSAMPLE*>(row.data()));
    }
    jpeg_destroy_decompress(&cinfo);
    return state.code;
}

// An arithmetic-coded 64 x 48 JPEG with a byte of its entropy-coded data
// changed so that libjpeg finds a bad arithmetic code first: the first such
// change, in order of place and value, that libjpeg itself reports so.
std::string jpegwithbadarithmeticcode() {
    const std::string jpeg = jpegbytes(64, 48, 3, {.arithmetic = true});
    const std::size_t scan = jpeg.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::logic_error("no scan");
    const std::size_t data = scan + 2 + (static_cast<unsigned char>(jpeg[scan + 2]) << 8 | static_cast<unsigned char>(jpeg[scan + 3]));
    for (std::size_t at = data; at + 2 < jpeg.size(); ++at) {
        for (const char value : {'\x00', '\x7F', '\x80', '\xFE'}) {
            std::string changed = jpeg;
            changed[at] = value;
            if (firstwarningof(changed) == JWRN_ARITH_BAD_CODE) return changed;
        }
    }
    throw std::logic_error("no change of one byte gives a bad arithmetic code");
}

// The 64 x 48 JPEG cut `fromend` bytes before its end, then ended with an
// end-of-image marker.
std::string jpegcutshort(std::size_t fromend) {
    const std::string jpeg = jpegbytes(64, 48, 3);
    return jpeg.substr(0, jpeg.size() - fromend) + "\xFF\xD9";
}

}  // namespace

std::vector<testimage> pngstructures() {
    const std::string stream = zlibbytes(rawrows(3));
    const pngchunk ihdr{"IHDR", ihdrdata(4, 3, 8, 2)}, idat{"IDAT", stream}, iend{"IEND", ""};
    const pngchunk text{"tEXt", std::string("Title\0grid", 10)}, privatechunk{"prIv", "anything"};
    const pngchunk rgbtrns{"tRNS", std::string(6, '\1')}, plte{"PLTE", std::string(12, '\7')};
    // An indexed-colour image of four entries, 2 bits per pixel.
    const pngchunk indexedihdr{"IHDR", ihdrdata(4, 3, 2, 3)}, indexedidat{"IDAT", zlibbytes(std::string("\0\x1B\0\x6C\0\xB1", 6))};
    const pngchunk greyihdr{"IHDR", ihdrdata(4, 3, 8, 0)}, greyidat{"IDAT", zlibbytes(rawrows(1))};
    const std::string sound = pngbytes({ihdr, idat, iend});

    std::string badadler = stream;
    badadler.back() = static_cast<char>(badadler.back() ^ 1);
    const auto header = [](std::uint32_t width, std::uint32_t height, int depth, int type, int compression, int filter,
                           int interlace) {
        return pngchunk{"IHDR", bigendian(width) + bigendian(height) +
                                    std::string{static_cast<char>(depth), static_cast<char>(type),
                                                static_cast<char>(compression), static_cast<char>(filter),
                                                static_cast<char>(interlace)}};
    };
    // A chunk whose length field claims `length` bytes, followed by nothing.
    const auto claims = [&](const char* type, std::uint32_t length) {
        return pngbytes({ihdr}) + bigendian(length) + type + "data";
    };
    const std::size_t iendsize = 12;

    std::vector<testimage> images{
        // Sound, if unusual: both accept.
        {"sound", sound},
        {"image-data-split-by-an-empty-chunk", pngbytes({ihdr, {"IDAT", stream.substr(0, 5)}, {"IDAT", ""}, {"IDAT", stream.substr(5)}, iend})},
        {"empty-image-data-after-the-last", pngbytes({ihdr, idat, {"IDAT", ""}, iend})},
        {"bytes-after-the-end", sound + "trailing bytes"},
        // Text and profile chunks whose compressed streams stop short (their
        // checksums sound): never inflated, they play no part.
        {"compressed-text-and-profile-cut-short",
         pngbytes({ihdr,
                   {"iCCP", std::string("profile\0\0", 9) + zlibbytes(std::string(200, 'p')).substr(0, 9)},
                   {"zTXt", std::string("Title\0\0", 7) + zlibbytes("a title long enough to compress").substr(0, 8)},
                   idat,
                   {"iTXt", std::string("Comment\0\1\0en\0Comment\0", 21) + zlibbytes(std::string(100, 'c')).substr(0, 7)},
                   iend})},
        {"palette-in-truecolour", pngbytes({ihdr, plte, idat, iend})},
        {"transparency-in-truecolour", pngbytes({ihdr, rgbtrns, idat, iend})},
        {"text-of-exactly-1-MiB", pngbytes({ihdr, {"tEXt", std::string((1 << 20) - 2, 'x').insert(0, "T\0", 2)}, idat, iend})},
        // libpng reads IDAT chunks only while its zlib stream wants data and
        // skips any that follow in a row.
        {"more-image-data-after-the-stream", pngbytes({ihdr, idat, {"IDAT", stream}, iend})},
        {"indexed-with-transparency", pngbytes({indexedihdr, plte, {"tRNS", "\1\2"}, indexedidat, iend})},
        {"greyscale-with-transparency", pngbytes({greyihdr, {"tRNS", std::string("\0\x28", 2)}, greyidat, iend})},
        {"greyscale-with-alpha", pngbytes({{"IHDR", ihdrdata(4, 3, 8, 4)}, {"IDAT", zlibbytes(rawrows(2))}, iend})},
        {"over-the-size-limit", pngbytes({{"IHDR", ihdrdata(1000001, 1, 8, 2)}, idat, iend})},

        // Cut short.
        {"signature-alone", sound.substr(0, 8)},
        {"cut-in-a-chunk-header", sound.substr(0, 8 + 25 + 6)},
        {"cut-in-the-image-data", sound.substr(0, 8 + 25 + 8 + stream.size() / 2)},
        {"cut-in-a-checksum", sound.substr(0, sound.size() - iendsize - 2)},
        {"cut-inside-the-end-chunk", sound.substr(0, sound.size() - 2)},
        {"without-the-end-chunk", sound.substr(0, sound.size() - iendsize)},

        // Chunk headers.
        {"length-over-2^31", claims("tEXt", 0x80000000u)},
        {"type-not-letters", pngbytes({ihdr, {"te1t", "x"}, idat, iend})},
        {"text-over-1-MiB", claims("tEXt", (1u << 20) + 1)},
        {"image-data-over-what-the-image-needs", claims("IDAT", (1u << 20) + 1)},

        // Order of the chunks.
        {"text-before-the-header", pngbytes({text, ihdr, idat, iend})},
        {"private-chunk-before-the-header", pngbytes({privatechunk, ihdr, idat, iend})},
        {"image-data-before-the-header", pngbytes({idat, ihdr, iend})},
        {"end-first", pngbytes({iend})},
        {"no-image-data", pngbytes({ihdr, iend})},
        {"header-twice", pngbytes({ihdr, ihdr, idat, iend})},
        {"header-after-the-image", pngbytes({ihdr, idat, ihdr, iend})},
        {"image-data-after-another-chunk", pngbytes({ihdr, idat, text, idat, iend})},
        {"empty-image-data-after-another-chunk", pngbytes({ihdr, idat, text, {"IDAT", ""}, iend})},
        {"unknown-critical-chunk", pngbytes({ihdr, {"CRIT", "x"}, idat, iend})},
        {"unknown-critical-chunk-after-the-image", pngbytes({ihdr, idat, {"CRIT", "x"}, iend})},
        {"end-with-content", pngbytes({ihdr, idat, {"IEND", "more"}})},

        // The header's fields.
        {"header-of-14-bytes", pngbytes({{"IHDR", ihdrdata(4, 3, 8, 2) + "x"}, idat, iend})},
        {"width-0", pngbytes({header(0, 3, 8, 2, 0, 0, 0), idat, iend})},
        {"width-over-2^31", pngbytes({header(0x80000000u, 3, 8, 2, 0, 0, 0), idat, iend})},
        {"depth-3", pngbytes({header(4, 3, 3, 0, 0, 0, 0), idat, iend})},
        {"colour-type-5", pngbytes({header(4, 3, 8, 5, 0, 0, 0), idat, iend})},
        {"indexed-of-depth-16", pngbytes({header(4, 3, 16, 3, 0, 0, 0), idat, iend})},
        {"truecolour-of-depth-4", pngbytes({header(4, 3, 4, 2, 0, 0, 0), idat, iend})},
        {"compression-method-1", pngbytes({header(4, 3, 8, 2, 1, 0, 0), idat, iend})},
        {"filter-method-1", pngbytes({header(4, 3, 8, 2, 0, 1, 0), idat, iend})},
        {"interlace-method-2", pngbytes({header(4, 3, 8, 2, 0, 0, 2), idat, iend})},

        // Palette and transparency.
        {"indexed-without-palette", pngbytes({indexedihdr, indexedidat, iend})},
        {"palette-in-greyscale", pngbytes({greyihdr, plte, greyidat, iend})},
        {"empty-palette", pngbytes({ihdr, {"PLTE", ""}, idat, iend})},
        {"palette-of-7-bytes", pngbytes({indexedihdr, {"PLTE", std::string(7, '\7')}, indexedidat, iend})},
        {"palette-of-257-entries", pngbytes({ihdr, {"PLTE", std::string(771, '\7')}, idat, iend})},
        {"palette-twice", pngbytes({indexedihdr, plte, plte, indexedidat, iend})},
        {"palette-after-transparency", pngbytes({ihdr, rgbtrns, plte, idat, iend})},
        {"palette-after-the-image", pngbytes({ihdr, idat, plte, iend})},
        {"transparency-twice", pngbytes({ihdr, rgbtrns, rgbtrns, idat, iend})},
        {"transparency-of-the-wrong-length", pngbytes({ihdr, {"tRNS", "\1\2"}, idat, iend})},
        {"transparency-with-alpha", pngbytes({{"IHDR", ihdrdata(4, 3, 8, 6)}, rgbtrns, {"IDAT", zlibbytes(rawrows(4))}, iend})},
        {"transparency-after-the-image", pngbytes({ihdr, idat, rgbtrns, iend})},
        {"transparency-before-the-palette", pngbytes({indexedihdr, {"tRNS", "\1"}, plte, indexedidat, iend})},
        {"transparency-longer-than-the-palette", pngbytes({indexedihdr, plte, {"tRNS", "\1\2\3\4\5"}, indexedidat, iend})},

        // Checksums.
        {"bad-checksum-on-the-header", pngbytes({bad(ihdr), idat, iend})},
        {"bad-checksum-on-the-palette", pngbytes({indexedihdr, bad(plte), indexedidat, iend})},
        {"bad-checksum-on-the-image-data", pngbytes({ihdr, bad(idat), iend})},
        {"bad-checksum-on-text-before-the-image", pngbytes({ihdr, bad(text), idat, iend})},
        {"bad-checksum-on-text-after-the-image", pngbytes({ihdr, idat, bad(text), iend})},
        {"bad-checksum-on-a-private-chunk", pngbytes({ihdr, bad(privatechunk), idat, iend})},
        {"bad-checksum-on-the-end", pngbytes({ihdr, idat, bad(iend)})},

        // The zlib data.
        {"zlib-checksum-wrong", pngbytes({ihdr, {"IDAT", badadler}, iend})},
        {"zlib-bytes-after-the-stream", pngbytes({ihdr, {"IDAT", stream + "\x03\x00\x00\x00"}, iend})},
        {"zlib-a-row-too-many", pngbytes({ihdr, {"IDAT", zlibbytes(rawrows(3, 1))}, iend})},
        {"zlib-a-row-too-few", pngbytes({ihdr, {"IDAT", zlibbytes(rawrows(3).substr(0, 26))}, iend})},
        {"zlib-not-deflate", pngbytes({ihdr, {"IDAT", "not deflate data"}, iend})},
    };
    // 16-bit reds rounded, not cut to their high byte: 255 gives 1, 65280 gives 254.
    {
        workdir dir;
        writepng("sixteen.png", 4, 1, 2, 16, {0, 9, 9, 255, 9, 9, 65280, 9, 9, 65535, 9, 9});
        images.push_back({"sixteen-bit-reds-rounded", readfile("sixteen.png"), "", knowngrid(4, {0, 1, 254, 255})});
    }
    for (auto& image : images) image.name += ".png";
    return images;
}

std::string jpegbytes(int width, int height, int components, const jpegoptions& options) {
    workdir dir;
    writejpeg("fixture.jpg", width, height, components, photosamples(width, height, components, 5), options);
    return readfile("fixture.jpg");
}

std::string jpegwithframe(const std::string& bytes, std::size_t offset, bool insert) {
    std::string jpeg = jpegbytes(64, 48, 3);
    const std::size_t frame = jpeg.find("\xFF\xC0");
    if (frame == std::string::npos) throw std::logic_error("no baseline frame header");
    jpeg.replace(frame + offset, insert ? 0 : bytes.size(), bytes);
    return jpeg;
}

// A scan that refines nothing can be repeated without upsetting the
// decoder's order checks.
std::string jpegwithrepeatedscan(int copies) {
    const std::string jpeg = jpegbytes(64, 48, 3, {.fullprecisionscans = true});
    // Scans start with an SOS marker; each ends where the next marker that is
    // not a stuffed byte or a restart marker begins.
    std::vector<std::size_t> scans;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) scans.push_back(at);
    if (scans.size() < 3) throw std::logic_error("too few scans");
    const std::string scan = jpeg.substr(scans[1], scans[2] - scans[1]);
    std::string repeated;
    for (int i = 0; i < copies; ++i) repeated += scan;
    return jpeg.substr(0, scans[1]) + repeated + jpeg.substr(scans[1]);
}

// A flat 16 x 8 JPEG of red 204 (exact at quality 100) whose Adobe segment's
// transform byte is made `transform`: three components stored as RGB or
// four as CMYK, both transform 0 as libjpeg writes them.
static std::string jpegwithadobetransform(int components, std::uint8_t transform) {
    workdir dir;
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 16 * 8; ++i) {
        const std::uint8_t pixel[] = {204, 30, 90, 0};
        samples.insert(samples.end(), pixel, pixel + components);
    }
    writejpeg("fixture.jpg", 16, 8, components, samples, {.quality = 100, .fullchroma = true, .rgb = components == 3});
    std::string jpeg = readfile("fixture.jpg");
    const std::size_t adobe = jpeg.find("Adobe");
    if (adobe == std::string::npos || jpeg[adobe + 11] != 0) throw std::logic_error("no Adobe segment of transform 0");
    jpeg[adobe + 11] = static_cast<char>(transform);
    return jpeg;
}

std::vector<testimage> jpegfaults() {
    const std::string colourless = "; a colour image with at least 3 channels is needed\n";
    return {
        {"65501-pixels-wide.jpg", jpegwithframe("\xFF\xDD", 7), "image too large: 65501 pixels wide; at most 65500 are supported\n"},
        {"65501-pixels-high.jpg", jpegwithframe("\xFF\xDD", 5), "image too large: 65501 pixels high; at most 65500 are supported\n"},
        {"12-bit.jpg", jpegwithframe("\x0C", 4), "unsupported JPEG data: 12-bit samples; only 8-bit samples are read\n"},
        {"lossless.jpg", jpegwithframe("\xC3", 1), "unsupported JPEG data: lossless or hierarchical coding (frame marker 0xC3)\n"},
        {"hierarchical.jpg", jpegwithframe("\xC5", 1), "unsupported JPEG data: lossless or hierarchical coding (frame marker 0xC5)\n"},
        {"height-in-a-dnl-marker.jpg", jpegwithframe(std::string(2, '\0'), 5), "unsupported JPEG data: the height is given in a DNL marker\n"},
        {"width-0.jpg", jpegwithframe(std::string(2, '\0'), 7), "damaged JPEG data: "},
        {"a-scan-repeated-600-times.jpg", jpegwithrepeatedscan(600), "damaged JPEG data: too many scans (501)\n"},
        {"two-components.jpg", jpegbytes(16, 16, 2), "two-component image (2 channels per pixel)" + colourless},
        // Damage that libjpeg only warns of, filling in grey where it can't decode.
        // Ones in a row, each FF with its stuffed 00, are no Huffman code.
        {"bad-huffman-code.jpg", jpegwithscandata(std::string("\xFF\x00\xFF\x00\xFF\x00", 6), 40),
         "damaged JPEG data: Corrupt JPEG data: bad Huffman code\n"},
        {"stray-bytes-before-the-frame.jpg", jpegwithframe("\x12\x34", 0, true),
         "damaged JPEG data: Corrupt JPEG data: 2 extraneous bytes before marker 0xc0\n"},
        {"scan-cut-short-then-ended.jpg", jpegcutshort(400), "damaged JPEG data: "},
        {"restart-marker-out-of-sequence.jpg", jpegwithrestartmarker('\xD1', '\xD4'),
         "damaged JPEG data: Corrupt JPEG data: found marker 0xd4 instead of RST1\n"},
        {"baseline-scan-ending-at-62.jpg", jpegwithscanheader(12, 62), "damaged JPEG data: Invalid SOS parameters for sequential JPEG\n"},
        {"progressive-first-scan-repeated.jpg", jpegwithfirstscanrepeated(),
         "damaged JPEG data: Inconsistent progression sequence for component 0 coefficient 0\n"},
        {"bad-arithmetic-code.jpg", jpegwithbadarithmeticcode(), "damaged JPEG data: Corrupt JPEG data: bad arithmetic code\n"},
        // 16000 x 16000 pixels claimed by a file of a few KB.
        {"claims-16000x16000.jpg", jpegwithframe("\x3E\x80\x3E\x80", 5), "damaged JPEG data: "},
        // A transform byte that libjpeg doesn't know: it would guess YCbCr
        // (YCCK), and red with it.
        {"rgb-adobe-transform-2.jpg", jpegwithadobetransform(3, 2), "damaged JPEG data: Unknown Adobe color transform code 2\n"},
        {"cmyk-adobe-transform-1.jpg", jpegwithadobetransform(4, 1), "damaged JPEG data: Unknown Adobe color transform code 1\n"},
        {"cmyk-adobe-transform-255.jpg", jpegwithadobetransform(4, 255), "damaged JPEG data: Unknown Adobe color transform code 255\n"},
    };
}

std::vector<testimage> jpegkinds() {
    const auto jpeg = [](int components, const jpegoptions& options) {
        workdir dir;
        writejpeg("fixture.jpg", 48, 32, components, photosamples(48, 32, components, 11), options);
        return readfile("fixture.jpg");
    };
    // Shades that change smoothly everywhere, and so their colour too.
    std::vector<std::uint8_t> smooth;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) smooth.insert(smooth.end(), {std::uint8_t(40 + 4 * x), std::uint8_t(60 + 3 * y), std::uint8_t(200 - 2 * x - y)});
    const auto smoothjpeg = [&] {
        workdir dir;
        writejpeg("fixture.jpg", 48, 32, 3, smooth, {});
        return readfile("fixture.jpg");
    };
    std::string jfif201 = jpeg(3, {.fullchroma = true});
    if (jfif201.substr(6, 5) != std::string("JFIF\0", 5)) throw std::logic_error("no JFIF header");
    jfif201[11] = 2;
    jfif201[12] = 1;
    // Adobe's YCCK of uniform ink 51, stored inverted: every value is "0.8".
    const std::vector<std::uint8_t> uniform(32 * 32 * 4, 255 - 51);
    std::string ycck;
    {
        workdir dir;
        writejpeg("ycck.jpg", 32, 32, 4, uniform, {.quality = 100, .fullchroma = true, .ycck = true});
        ycck = readfile("ycck.jpg");
    }
    return {
        {"adobe-ycck-uniform-ink-51.jpg", ycck, "", knowngrid(32, std::vector<std::uint8_t>(32 * 32, 51))},
        // RGB stored as it is (Adobe's transform 0), of red 204 everywhere.
        {"rgb-adobe-transform-0.jpg", jpegwithadobetransform(3, 0), "", knowngrid(16, std::vector<std::uint8_t>(16 * 8, 204))},
        {"baseline-444.jpg", jpeg(3, {.fullchroma = true})},
        {"baseline-420.jpg", jpeg(3, {})},
        {"smooth-420.jpg", smoothjpeg()},
        {"progressive-444.jpg", jpeg(3, {.progressive = true, .fullchroma = true})},
        {"adobe-cmyk.jpg", jpeg(4, {.fullchroma = true})},
        {"greyscale.jpg", jpeg(1, {})},
        {"two-component.jpg", jpeg(2, {})},
        {"jfif-2.01.jpg", jfif201},
    };
}

}  // namespace testsupport
