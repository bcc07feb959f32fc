// What the image reader delivers, seen through the grid of a library call.

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "bytesource.h"
#include "imagereader.h"
#include "formatimages.h"
#include "imagetotxt.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

std::string convert(const fs::path& input) {
    imagetotxt(input);
    return readfile("image.txt");
}

// What libtiff keeps of a little-endian classic TIFF's first directory:
// each entry's values, its count times the size of its type, read from the
// file's own entries.
std::uint64_t directoryvalues(const std::string& tiff) {
    const auto number = [&](std::size_t at, int size) {
        std::uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(tiff[at + i]);
        return v;
    };
    const std::size_t directory = number(4, 4);
    std::uint64_t total = 0;
    for (std::uint64_t e = 0; e < number(directory, 2); ++e) {
        const std::size_t at = directory + 2 + 12 * e;
        const std::uint64_t type = number(at + 2, 2);
        const std::uint64_t size = type == 3 ? 2 : type == 4 || type == 11 ? 4 : type == 5 || type == 12 ? 8 : 1;
        total += number(at + 4, 4) * size;
    }
    return total;
}

}  // namespace

// 16-bit samples come to 0-255 rounded to nearest, not cut to the high byte.
TEST(Reader, SixteenBitSamplesScaleWithRounding) {
    const struct {
        std::uint16_t sample;
        std::uint8_t c;
    } cases[] = {{0, 0}, {128, 0}, {129, 1}, {255, 1}, {386, 2}, {0x7FFF, 127}, {0xCCCC, 204}, {0xFF00, 254}, {0xFFFF, 255}};
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> expected;
    for (const auto& test : cases) {
        samples.insert(samples.end(), {test.sample, 1, 65535});
        expected.push_back(test.c);
    }
    workdir dir;
    writepng("wide.png", 9, 1, PNG_COLOR_TYPE_RGB, 16, samples);
    const std::string grid = convert("wide.png");
    EXPECT_EQ(grid, pnggrid("wide.png"));
    std::vector<std::uint16_t> narrow(expected.begin(), expected.end());
    std::vector<std::uint16_t> narrowsamples;
    for (const auto c : narrow) narrowsamples.insert(narrowsamples.end(), {c, 0, 255});
    writepng("narrow.png", 9, 1, PNG_COLOR_TYPE_RGB, 8, narrowsamples);
    EXPECT_EQ(grid, convert("narrow.png"));
}

TEST(Reader, OnlyTheRedChannelCounts) {
    workdir dir;
    const int width = 5, height = 3;
    const auto photo = photosamples(width, height, 4, 7);
    std::vector<std::uint16_t> rgb, rgba, othergreenblue;
    for (std::size_t i = 0; i < photo.size(); i += 4) {
        rgb.insert(rgb.end(), {photo[i], photo[i + 1], photo[i + 2]});
        rgba.insert(rgba.end(), {photo[i], photo[i + 1], photo[i + 2], photo[i + 3]});
        othergreenblue.insert(othergreenblue.end(), {photo[i], std::uint16_t(255 - photo[i + 1]), photo[i + 3]});
    }
    writepng("rgb.png", width, height, PNG_COLOR_TYPE_RGB, 8, rgb);
    writepng("rgba.png", width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    writepng("other.png", width, height, PNG_COLOR_TYPE_RGB, 8, othergreenblue);
    const std::string grid = convert("rgb.png");
    EXPECT_EQ(grid, pnggrid("rgb.png"));
    EXPECT_EQ(convert("rgba.png"), grid);
    EXPECT_EQ(convert("other.png"), grid);
}

// Large enough that the rows travel in several bands and the output passes
// through the write buffer many times; interlaced or not.
TEST(Reader, LargePhotoMatchesItsDecodedPixels) {
    const int width = 700, height = 500;
    const auto photo = photosamples(width, height, 3, 11);
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        workdir dir;
        writepng("photo.png", width, height, PNG_COLOR_TYPE_RGB, 8,
                 std::vector<std::uint16_t>(photo.begin(), photo.end()), interlaced);
        const std::string grid = convert("photo.png");
        EXPECT_GT(grid.size(), std::size_t{4} << 20);
        EXPECT_EQ(grid, pnggrid("photo.png"));
    }
}

TEST(Reader, JpegConvertsLikeAPngOfItsDecodedPixels) {
    const struct {
        const char* name;
        int components;
        bool progressive;
    } cases[] = {{"colour", 3, false}, {"progressive", 3, true}, {"CMYK", 4, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        writejpeg("image.jpg", 37, 21, test.components, photosamples(37, 21, test.components, 3),
                  {.progressive = test.progressive});
        EXPECT_EQ(convert("image.jpg"), jpeggrid("image.jpg"));
    }
}

// Adobe's CMYK JPEGs (marked by an APP14 segment) store each ink amount
// inverted; what is read is the ink, as other readers deliver it. The
// segment may come anywhere before the end, between scans too.
TEST(Reader, AdobeCmykJpegGivesTheInk) {
    workdir dir;
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 16 * 8; ++i) samples.insert(samples.end(), {51, 0, 128, 255});
    enum placing { kept, removed, afterfirstscan };
    const struct {
        const char* name;
        bool progressive;
        placing adobe;
        std::uint8_t red;
    } cases[] = {
        {"Adobe segment in the header", false, kept, 204},
        {"no Adobe segment", false, removed, 51},
        {"Adobe segment after the first of several scans", true, afterfirstscan, 204},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        writejpeg("made.jpg", 16, 8, 4, samples, {.progressive = test.progressive, .quality = 100});  // flat: decoded exactly
        std::string jpeg = readfile("made.jpg");
        const std::size_t marker = jpeg.find("\xFF\xEE");
        ASSERT_NE(marker, std::string::npos);
        const std::size_t length = static_cast<unsigned char>(jpeg[marker + 2]) << 8 | static_cast<unsigned char>(jpeg[marker + 3]);
        const std::string segment = jpeg.substr(marker, 2 + length);
        if (test.adobe != kept) jpeg.erase(marker, segment.size());
        if (test.adobe == afterfirstscan) {
            const std::size_t secondscan = jpeg.find("\xFF\xDA", jpeg.find("\xFF\xDA") + 2);
            ASSERT_NE(secondscan, std::string::npos);
            jpeg.insert(secondscan, segment);
        }
        writefile("image.jpg", jpeg);
        EXPECT_EQ(convert("image.jpg"), knowngrid(16, std::vector<std::uint8_t>(16 * 8, test.red)));
    }
}

TEST(Reader, GreyscaleJpegFailsNamed) {
    workdir dir;
    writejpeg("grey.jpg", 8, 8, 1, photosamples(8, 8, 1, 1));
    EXPECT_EQ(failuremessage("grey.jpg"),
              "grey.jpg: greyscale image (1 channel per pixel); a colour image with at least 3 channels is needed");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"grey.jpg"});
}

TEST(Reader, InputElsewhereWritesGridInWorkingDirectory) {
    workdir dir;
    fs::create_directory("pictures");
    writeredpng("pictures/red.png", 2, 1, {0, 204});
    imagetotxt(dir.path() / "pictures" / "red.png");
    EXPECT_EQ(readfile("image.txt"), "1.0 0.19999999999999996 \n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.txt", "pictures"}));
}

// An interlaced PNG is held whole while decoding: its pixels may take all
// the memory allowed, not a byte more.
// What a reader holds whole (an interlaced PNG's pixels; a WebP's pixels,
// what libwebp keeps inside and the file; a TIFF's strip, or row of tiles
// and a tile, with what libtiff keeps of its directory) may take exactly the
// memory limit, and not a byte more.
TEST(Reader, HeldMemoryMayTakeExactlyTheLimit) {
    workdir dir;
    const std::vector<std::uint8_t>& reds = formatreds;
    std::vector<std::uint16_t> samples;
    for (const std::uint8_t red : reds) samples.insert(samples.end(), {red, 9, 99});
    writepng("interlaced.png", 4, 3, PNG_COLOR_TYPE_RGB, 8, samples, true);
    std::string lossless;
    for (const auto& image : webpkinds())
        if (image.name == "webp-lossless.webp") lossless = image.bytes;
    ASSERT_FALSE(lossless.empty());
    const std::string webpsize = std::to_string(36 + 48 + lossless.size());
    const std::string tiles = tiffbytes(4, 3, samples, {.tile = 16}), strips = tiffbytes(4, 3, samples, {});
    const std::uint64_t stripsdirectory = directoryvalues(strips), tilesdirectory = directoryvalues(tiles);
    // The same strips with an XMP packet of 100000 bytes in the directory.
    {
        const tiffhandle tiff = newtiff("xmp.tif", 4, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 3, 8, "wl");
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
        const std::string packet(100000, 'x');
        TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(packet.size()), packet.data());
        std::vector<std::uint8_t> rows;
        for (const std::uint8_t red : reds) rows.insert(rows.end(), {red, 9, 99});
        TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    }
    const std::string xmp = readfile("xmp.tif");
    const std::uint64_t xmpdirectory = directoryvalues(xmp);
    // The same with a description of 100000 bytes instead: an early entry
    // (tag 270), not the directory's last.
    {
        const tiffhandle tiff = newtiff("description.tif", 4, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 3, 8, "wl");
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
        const std::string text(99999, 'd');  // and its NUL
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, text.c_str());
        std::vector<std::uint8_t> rows;
        for (const std::uint8_t red : reds) rows.insert(rows.end(), {red, 9, 99});
        TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    }
    const std::string description = readfile("description.tif");
    const std::uint64_t descriptiondirectory = directoryvalues(description);
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t limit;
        std::string failure;  // empty: decoded
    } cases[] = {
        {"interlaced PNG", readfile("interlaced.png"), 36, ""},  // 4 x 3 pixels of 3 bytes
        {"interlaced PNG", readfile("interlaced.png"), 35,
         "input: image too large: its 4x3 pixels need 36 bytes, more than the 35 bytes of memory this machine has"},
        // and 4 bytes a pixel inside the lossless decoder
        {"lossless WebP", lossless, 36 + 48 + lossless.size(), ""},
        {"lossless WebP", lossless, 36 + 48 + lossless.size() - 1,
         "input: image too large: its 4x3 pixels need, with the decoder's own memory, " + webpsize +
             " bytes, more than the " + std::to_string(36 + 48 + lossless.size() - 1) + " bytes of memory this machine has"},
        // a strip of 2 rows, the directory's values, and 16 bytes for each of the 2 strips in libtiff's table
        {"TIFF in strips of 2 rows", strips, 24 + stripsdirectory + 32, ""},
        {"TIFF in strips of 2 rows", strips, 24 + stripsdirectory + 31,
         "input: image too large: a strip of 2 rows needs " + std::to_string(24 + stripsdirectory + 32) + " bytes, more than the " +
             std::to_string(24 + stripsdirectory + 31) + " bytes of memory this machine has"},
        // while libtiff reads the directory it holds the packet twice: more
        // than the strip of 3 rows, the directory and the strip's 16 bytes after
        {"TIFF with an XMP packet", xmp, xmpdirectory + 100000, ""},
        {"TIFF with an XMP packet", xmp, xmpdirectory + 99999,
         "input: image too large: its first image directory, as libtiff reads it, needs " + std::to_string(xmpdirectory + 100000) +
             " bytes, more than the " + std::to_string(xmpdirectory + 99999) + " bytes of memory this machine has"},
        {"TIFF with a description", description, descriptiondirectory + 100000, ""},
        {"TIFF with a description", description, descriptiondirectory + 99999,
         "input: image too large: its first image directory, as libtiff reads it, needs " + std::to_string(descriptiondirectory + 100000) +
             " bytes, more than the " + std::to_string(descriptiondirectory + 99999) + " bytes of memory this machine has"},
        // 16 rows of 4 pixels, and a tile of 16 x 16; the directory, and 16 bytes for the one tile
        {"TIFF in tiles of 16 x 16", tiles, 192 + 768 + tilesdirectory + 16, ""},
        {"TIFF in tiles of 16 x 16", tiles, 192 + 768 + tilesdirectory + 15,
         "input: image too large: a row of tiles of 16 rows needs " + std::to_string(192 + 768 + tilesdirectory + 16) +
             " bytes, more than the " + std::to_string(192 + 768 + tilesdirectory + 15) + " bytes of memory this machine has"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name + std::string(", limit ") + std::to_string(test.limit));
        try {
            const auto source = imagetotxtlib::openimage(
                imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(test.bytes.data()), test.bytes.size()}),
                "input", test.limit);
            std::vector<std::uint8_t> pixels(36);
            source->readrows(pixels.data(), 3);
            source->finish();
            EXPECT_EQ(test.failure, "");
            for (std::size_t i = 0; i < reds.size(); ++i) EXPECT_EQ(pixels[3 * i], reds[i]) << i;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), test.failure);
        }
    }
}

// A report's sizes never make a need read as equal to the smaller limit it
// passes: whole MiB where they differ so, else tenths (the need rounded up,
// the limit down). Figures worked out by hand.
TEST(Reader, ReportedNeedNeverReadsAsTheLimit) {
    const struct {
        std::uint64_t needed, limit;
        const char* figures;
    } cases[] = {
        {32000002, 31457280, "30.6 MiB, more than the 30.0 MiB"},  // 30.52 MiB against 30 MiB
        {(30u << 20) + 1, 30u << 20, "30.1 MiB, more than the 30.0 MiB"},
        {(30u << 20) + 943718, (30u << 20) + 943717, "30.9 MiB, more than the 30.8 MiB"},  // 30.9000 against 30.8999
        {300000000, 256u << 20, "286 MiB, more than the 256 MiB"},
        {12000000, 548864, "11 MiB, more than the 548864 bytes"},
        {3u << 19, 1468007, "1.5 MiB, more than the 1.4 MiB"},  // exactly 1.5 MiB: no tenth to round up; 1.4000003 MiB
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.figures);
        try {
            imagetotxtlib::checkheld("input", "a strip needs", test.needed, {test.limit, "this process may use (its cgroup's limit)"});
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "input: image too large: a strip needs " + std::string(test.figures) +
                                        " this process may use (its cgroup's limit)");
        }
    }
}

// A progressive JPEG, or a baseline one with a scan per component, holds
// all its coefficients while decoding: a claim whose coefficients don't fit
// the limit is refused when the file is opened. A baseline JPEG of one
// scan needs only a few rows of blocks, so the same claim runs into the
// missing data instead.
TEST(Reader, JpegWorkingMemoryCountsAgainstTheLimit) {
    const struct {
        const char* name;
        jpegoptions options;
        const char* cause;
    } cases[] = {
        {"progressive", {.progressive = true},
         "input: image too large: its coefficients, held while its scans are read, need 45 MiB, more than the 32 MiB of "
         "memory this machine has"},
        {"baseline, a scan per component", {.scanpercomponent = true},
         "input: image too large: its coefficients, held while its scans are read, need 45 MiB, more than the 32 MiB of "
         "memory this machine has"},
        {"baseline, one scan", {}, "input: damaged JPEG data: "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        writejpeg("small.jpg", 16, 16, 3, photosamples(16, 16, 3, 8), test.options);
        std::string jpeg = readfile("small.jpg");
        const std::size_t frame = jpeg.find(test.options.progressive ? "\xFF\xC2" : "\xFF\xC0");
        ASSERT_NE(frame, std::string::npos);
        const char size[4] = {0x0F, static_cast<char>(0xA0), 0x0F, static_cast<char>(0xA0)};  // 4000 x 4000
        jpeg.replace(frame + 5, 4, size, 4);
        // 4:2:0 coefficients of 4000 x 4000 pixels take 45 MiB: refused when the
        // file is opened, before any output.
        try {
            const auto source = imagetotxtlib::openimage(
                imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}), "input",
                std::uint64_t{32} << 20);
            std::vector<std::uint8_t> rows(16 * source->header().rowbytes());
            source->readrows(rows.data(), 16);
            source->finish();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(test.cause, 0), 0u) << error.what();
        }
    }
}

// A lossy WebP with alpha: its pixels, 4 bytes each, the decoder's plane of
// alpha, a byte each, and the file, which the decoder keeps as it is fed.
TEST(Reader, LossyWebpWithAlphaCountsItsAlphaPlane) {
    std::string lossyalpha;
    for (const auto& image : webpkinds())
        if (image.name == "webp-lossy-alpha.webp") lossyalpha = image.bytes;
    ASSERT_FALSE(lossyalpha.empty());
    const std::uint64_t needed = 48 * 32 * 4 + 48 * 32 + lossyalpha.size();
    for (const std::uint64_t limit : {needed, needed - 1}) {
        SCOPED_TRACE(limit);
        std::string failure;
        try {
            imagetotxtlib::openimage(
                imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(lossyalpha.data()), lossyalpha.size()}),
                "input", limit);
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, limit == needed ? ""
                                           : "input: image too large: its 48x32 pixels need, with the decoder's own memory, " +
                                                 std::to_string(needed) + " bytes, more than the " + std::to_string(limit) +
                                                 " bytes of memory this machine has");
    }
}

// libjpeg lays out a component's blocks in whole MCUs: a 24 x 24 4:2:0
// picture has 3 x 3 luma blocks but holds 4 x 4, and 2 x 2 of each chroma
// component: 24 blocks of 128 bytes, 3072 bytes (not the 2176 its blocks
// alone take). The report names the limit's own figure.
TEST(Reader, JpegCoefficientsAreCountedInWholeMcus) {
    workdir dir;
    writejpeg("small.jpg", 24, 24, 3, photosamples(24, 24, 3, 8), {.progressive = true});
    const std::string jpeg = readfile("small.jpg");
    for (const std::uint64_t limit : {3072u, 3071u}) {
        SCOPED_TRACE(limit);
        std::string failure;
        try {
            imagetotxtlib::openimage(imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}),
                                     "input", limit);
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, limit == 3072 ? ""
                                         : "input: image too large: its coefficients, held while its scans are read, need "
                                           "3072 bytes, more than the 3071 bytes of memory this machine has");
    }
}

// What each reader says it holds, besides the rows it hands out, is what
// the README's figures give, worked out here by hand: libpng's two rows of
// at most 8 bytes a pixel and a filter byte (the README's 1,000,000 x 1
// 16-bit RGBA PNG), libjpeg's two rows of MCUs of samples, and a progressive
// JPEG's coefficients besides (64 x 48 at 4:2:0: 48 blocks of luma and 12
// of each chroma, 128 bytes a block), a BMP's piece of rows of 128 KiB at
// most, and a Deflate TIFF's strip decoded, its largest compressed strip,
// its directory's values and 16 bytes a strip.
TEST(Reader, HeldMemoryIsWhatTheReadmeCounts) {
    workdir dir;
    writepng("wide.png", 1000000, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, std::vector<std::uint16_t>(4000000, 7));
    writejpeg("baseline.jpg", 64, 48, 3, photosamples(64, 48, 3, 5));
    writejpeg("progressive.jpg", 64, 48, 3, photosamples(64, 48, 3, 5), {.progressive = true});
    std::vector<std::uint16_t> samples(4 * 3 * 3, 77);
    writepng("interlaced.png", 4, 3, PNG_COLOR_TYPE_RGB, 8, samples, true);
    std::string bmp, deflate;
    for (const auto& image : bmpkinds())
        if (image.name == "bmp-32-bit-1000x100.bmp") bmp = image.bytes;
    for (const auto& image : tiffkinds())
        if (image.name == "tiff-deflate-strips.tif") deflate = image.bytes;
    ASSERT_FALSE(bmp.empty() || deflate.empty());
    writefile("deflate.tif", deflate);
    std::uint64_t largeststrip = 0;
    {
        std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen("deflate.tif", "r"), TIFFClose);
        ASSERT_TRUE(tiff);
        for (tstrile_t strip = 0; strip < TIFFNumberOfStrips(tiff.get()); ++strip)
            largeststrip = std::max<std::uint64_t>(largeststrip, TIFFGetStrileByteCount(tiff.get(), strip));
    }
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t held;
    } cases[] = {
        {"PNG of 1,000,000 x 1 16-bit RGBA", readfile("wide.png"), 2 * (8 * 1000000 + 1)},
        {"interlaced PNG of 4 x 3 RGB, held whole", readfile("interlaced.png"), 2 * (8 * 4 + 1) + 4 * 3 * 3},
        {"baseline JPEG", readfile("baseline.jpg"), 2 * (64 * 3) * 2 * 8},
        {"progressive JPEG", readfile("progressive.jpg"), 2 * (64 * 3) * 2 * 8 + (48 + 12 + 12) * 128},
        {"32-bit BMP of 1000 x 100", bmp, 131072 / 4000 * 4000},
        {"Deflate TIFF in strips of 2 rows", deflate, 2 * 4 * 3 + largeststrip + directoryvalues(deflate) + 16 * 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto source = imagetotxtlib::openimage(
            imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(test.bytes.data()), test.bytes.size()}), "input",
            std::uint64_t{1} << 40);
        EXPECT_EQ(source->header().held, test.held);
    }
}

// A JPEG-compressed TIFF strip of several scans (here baseline, a scan per
// component; libtiff calls a progressive strip damaged) has libjpeg hold
// all its coefficients, as a JPEG file of several scans does: they count
// with the decoded strip and the compressed one, and the figure differs from
// a strip of one scan by exactly the coefficients (3072 bytes for 24 x 24 at
// 4:2:0: 16 blocks of luma and 4 of each chroma, 128 bytes a block).
TEST(Reader, JpegTiffCoefficientsCountAgainstTheLimit) {
    workdir dir;
    for (const bool scans : {true, false}) {
        SCOPED_TRACE(scans ? "a scan per component" : "one scan");
        writejpeg("strip.jpg", 24, 24, 3, photosamples(24, 24, 3, 8), {.scanpercomponent = scans});
        const std::string jpeg = readfile("strip.jpg");
        {
            const tiffhandle tiff = newtiff("image.tif", 24, 24, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
            TIFF* t = tiff.get();
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 24);
            TIFFWriteRawStrip(t, 0, const_cast<char*>(jpeg.data()), static_cast<tmsize_t>(jpeg.size()));
        }
        const std::string file = readfile("image.tif");
        const std::uint64_t coefficients = scans ? 3072 : 0;
        // and the directory's values, and 16 bytes for the one strip in libtiff's table
        const std::uint64_t held = 24 * 24 * 3 + jpeg.size() + coefficients + directoryvalues(file) + 16;
        for (const std::uint64_t limit : {held, held - 1, std::uint64_t{3071}}) {
            SCOPED_TRACE(limit);
            std::string failure;
            try {
                const auto source = imagetotxtlib::openimage(
                    imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}), "input", limit);
                std::vector<std::uint8_t> pixels(24 * 24 * 3);
                source->readrows(pixels.data(), 24);
                source->finish();
            } catch (const std::runtime_error& error) {
                failure = error.what();
            }
            const std::string budget = std::to_string(limit) + " bytes of memory this machine has";
            if (limit >= held) {
                EXPECT_EQ(failure, "");
            } else if (limit == 3071 && scans) {
                EXPECT_EQ(failure, "input: image too large: the coefficients of a JPEG strip or tile, held while its scans are read, "
                                   "need 3072 bytes, more than the " + budget);
            } else {
                EXPECT_EQ(failure, "input: image too large: a strip of 24 rows needs " + std::to_string(held) + " bytes, more than the " + budget);
            }
        }
    }
}

// What libjpeg holds of a JPEG TIFF is the most any one strip's header
// asks, wherever that header is: its tables kept apart in JPEGTables, its
// frame header past the strip's first 64 KiB (behind two comments of 65533
// bytes), or the strip of several scans first and one of one scan after it.
// Each strip 24 x 24 at 4:2:0, 3072 bytes of coefficients where it has
// several scans; held besides: a strip decoded (24 rows of 24 pixels of 3
// bytes), the largest compressed strip, the directory's values and 16 bytes
// a strip.
TEST(Reader, JpegTiffHoldsItsLargestStripsCoefficients) {
    workdir dir;
    const auto jpeg = [](bool scans) {
        writejpeg("strip.jpg", 24, 24, 3, photosamples(24, 24, 3, 8), {.scanpercomponent = scans});
        return readfile("strip.jpg");
    };
    // The segments before the frame header: SOI, then each marker and its length.
    const auto segmentsbeforeframe = [](const std::string& stream) {
        std::vector<std::pair<std::size_t, std::size_t>> segments;
        for (std::size_t at = 2; at + 4 <= stream.size() && static_cast<unsigned char>(stream[at + 1]) != 0xC0;) {
            const std::size_t length = static_cast<unsigned char>(stream[at + 2]) << 8 | static_cast<unsigned char>(stream[at + 3]);
            segments.emplace_back(at, 2 + length);
            at += 2 + length;
        }
        return segments;
    };
    // The quantisation tables moved into JPEGTables, SOI ... EOI.
    std::string tables = "\xFF\xD8", bare = jpeg(true);
    const auto segments = segmentsbeforeframe(bare);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        if (bare.compare(it->first, 2, "\xFF\xDB") == 0) {
            tables.insert(2, bare.substr(it->first, it->second));
            bare.erase(it->first, it->second);
        }
    tables += "\xFF\xD9";
    ASSERT_GT(tables.size(), 4u);
    std::string longheader = jpeg(true);
    std::string comment = "\xFF\xFE\xFF\xFF" + std::string(65533, 'c');
    longheader.insert(2, comment + comment);
    const struct {
        const char* name;
        std::vector<std::string> strips;
        std::string tables;
        std::uint64_t coefficients;
    } cases[] = {
        {"several scans", {jpeg(true)}, "", 3072},
        {"one scan", {jpeg(false)}, "", 0},
        {"tables in JPEGTables", {bare}, tables, 3072},
        {"a frame header past 64 KiB", {longheader}, "", 3072},
        {"several scans, then one scan", {jpeg(true), jpeg(false)}, "", 3072},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto count = static_cast<std::uint32_t>(test.strips.size());
        {
            const tiffhandle tiff = newtiff("image.tif", 24, 24 * count, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
            TIFF* t = tiff.get();
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 24);
            if (!test.tables.empty())
                TIFFSetField(t, TIFFTAG_JPEGTABLES, static_cast<std::uint32_t>(test.tables.size()), test.tables.data());
            for (std::uint32_t strip = 0; strip < count; ++strip)
                TIFFWriteRawStrip(t, strip, const_cast<char*>(test.strips[strip].data()), static_cast<tmsize_t>(test.strips[strip].size()));
        }
        const std::string file = readfile("image.tif");
        std::uint64_t largest = 0;
        for (const auto& strip : test.strips) largest = std::max<std::uint64_t>(largest, strip.size());
        const auto source = imagetotxtlib::openimage(
            imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}), "input", std::uint64_t{1} << 40);
        EXPECT_EQ(source->header().held, 24 * 24 * 3 + largest + test.coefficients + directoryvalues(file) + 16 * count);
        std::vector<std::uint8_t> pixels(24 * 24 * count * 3);
        source->readrows(pixels.data(), 24 * count);
        source->finish();
    }
}

// A libtiff failure is lack of memory only where the allocation behind it
// left ENOMEM: an errno left over from before the strip (here set by hand)
// never makes damage read so.
TEST(Reader, StaleOutOfMemoryErrnoIsNotLackOfMemory) {
    std::string damaged;
    for (const auto& image : tiffkinds())
        if (image.name == "tiff-corrupt-lzw-strip.tif") damaged = image.bytes;
    ASSERT_FALSE(damaged.empty());
    const auto source = imagetotxtlib::openimage(
        imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()}), "input",
        std::uint64_t{1} << 40);
    std::vector<std::uint8_t> pixels(source->header().rowbytes() * source->header().height);
    errno = ENOMEM;
    try {
        source->readrows(pixels.data(), source->header().height);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("input: damaged TIFF data: ", 0), 0u) << error.what();
    }
}

// The 66 bytes of a BMP whose 52-byte header says there is a fourth (alpha)
// mask, with nothing after the header: read from memory of exactly that
// length, as a library caller or the fuzz target reads, nothing past it is
// touched (the sanitizer build watches), and the file is damaged.
TEST(Reader, BmpMasksAreReadOnlyFromTheInput) {
    std::string file;
    for (const auto& image : bmpkinds())
        if (image.name == "bmp-52-byte-header-alpha-mask-missing.bmp") file = image.bytes;
    ASSERT_EQ(file.size(), 66u);
    const auto bytes = std::make_unique<std::uint8_t[]>(file.size());  // no slack after the input
    std::copy(file.begin(), file.end(), bytes.get());
    try {
        imagetotxtlib::readimage(imagetotxtlib::bytesource({bytes.get(), file.size()}), "input", std::uint64_t{1} << 20);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "input: damaged BMP data: the file ends inside its masks");
    }
}

// The channel layout each of the other formats hands out: alpha and CMYK
// keep their fourth channel.
TEST(Reader, OtherFormatsKeepTheirChannelLayout) {
    std::vector<testimage> images;
    for (auto kinds : {tiffkinds(), webpkinds(), bmpkinds(), icokinds()})
        images.insert(images.end(), kinds.begin(), kinds.end());
    const struct {
        const char* name;
        std::size_t channels;
        const char* layout;
    } cases[] = {
        {"tiff-lzw-strips.tif", 3, "truecolour"},
        {"tiff-rgba.tif", 4, "truecolour with alpha"},
        {"tiff-cmyk.tif", 4, "CMYK"},
        // Extra samples past the fourth never travel on.
        {"tiff-rgb-and-5-extra-samples.tif", 4, "truecolour with alpha"},
        {"tiff-rgb-and-5-extra-samples-planar.tif", 4, "truecolour with alpha"},
        {"tiff-jpeg-ycbcr.tif", 3, "truecolour"},
        {"webp-lossy.webp", 3, "truecolour"},
        {"webp-lossless-alpha.webp", 4, "truecolour with alpha"},
        {"bmp-32-bit.bmp", 3, "truecolour"},
        {"bmp-32-bit-alpha-bitfields.bmp", 4, "truecolour with alpha"},
        {"bmp-16-bit-4444.bmp", 4, "truecolour with alpha"},
        {"ico-dib-24-bit.ico", 3, "truecolour"},
        {"ico-dib-32-bit.ico", 4, "truecolour with alpha"},
        {"ico-png-alpha.ico", 4, "truecolour with alpha"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto image = std::find_if(images.begin(), images.end(), [&](const testimage& i) { return i.name == test.name; });
        ASSERT_NE(image, images.end());
        const auto source = imagetotxtlib::openimage(
            imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(image->bytes.data()), image->bytes.size()}),
            "input", std::uint64_t{1} << 30);
        EXPECT_EQ(source->header().channels, test.channels);
        EXPECT_STREQ(source->header().layout, test.layout);
    }
}
