// Hostile and damaged inputs: each ends in a grid or a one-line report,
// never a crash, a hang or a changed "image.txt".

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include <zlib.h>

#include "gridtext.h"
#include "testimages.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

const std::string earlier = "earlier grid\n";

// Every line holds the same number of value texts, each followed by a space.
bool wellformedgrid(const std::string& grid) {
    const imagetotxtlib::valuetexts texts;
    std::set<std::string> known;
    for (int c = 0; c < 256; ++c) known.insert(std::string(texts[static_cast<std::uint8_t>(c)]));
    std::size_t width = std::string::npos;
    std::size_t start = 0;
    while (start < grid.size()) {
        const std::size_t end = grid.find('\n', start);
        if (end == std::string::npos) return false;
        std::size_t count = 0;
        for (std::size_t at = start; at < end;) {
            const std::size_t space = grid.find(' ', at);
            if (space == std::string::npos || space >= end || !known.count(grid.substr(at, space + 1 - at))) return false;
            ++count;
            at = space + 1;
        }
        if (width != std::string::npos && count != width) return false;
        width = count;
        start = end + 1;
    }
    return true;
}

// Runs the program on `input` as "image.png" beside an earlier "image.txt".
void expectgridorcleanfailure(const std::string& input) {
    workdir dir;
    writefile("image.png", input);
    writefile("image.txt", earlier);
    const outcome result = runprogram(dir.path());
    ASSERT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status << "\n" << result.error;
    if (result.status == 0) {
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(wellformedgrid(readfile("image.txt")));
    } else {
        EXPECT_EQ(result.error.rfind("imagetotxt: image.png: ", 0), 0u) << result.error;
        EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << result.error;
        EXPECT_EQ(readfile("image.txt"), earlier);
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
}

// Runs the program on `input` as "image.png" beside an earlier "image.txt" and
// expects a one-line report that starts with `cause`, the earlier grid kept
// and nothing else left behind.
void expectrefused(const std::string& input, const std::string& cause) {
    workdir dir;
    writefile("image.png", input);
    writefile("image.txt", earlier);
    const outcome result = runprogram(dir.path(), {}, {}, 20);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error.rfind("imagetotxt: image.png: " + cause, 0), 0u) << result.error;
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
    EXPECT_EQ(readfile("image.txt"), earlier);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
}

// What the program writes for `input`, or its report.
std::string converted(const std::string& input) {
    workdir dir;
    writefile("image.png", input);
    const outcome result = runprogram(dir.path(), {}, {}, 20);
    return result.status == 0 ? readfile("image.txt") : result.error;
}

// The red values of a small 4 x 3 truecolour image, and its rows as they go
// into the zlib stream: each with filter byte 0, green 9 and blue 99.
const std::vector<std::uint8_t> smallreds{0, 51, 102, 153, 204, 255, 254, 170, 128, 85, 37, 4};
std::string smallrows() {
    std::string raw;
    for (std::size_t i = 0; i < smallreds.size(); ++i) {
        if (i % 4 == 0) raw += '\0';
        raw += {static_cast<char>(smallreds[i]), 9, 99};
    }
    return raw;
}

std::string pngfixture() {
    workdir dir;
    writeredpng("fixture.png", 40, 30, std::vector<std::uint8_t>(1200, 204));
    return readfile("fixture.png");
}

}  // namespace

// The shared hostile files and the fuzzer's seeds.
TEST(Damaged, HostileFilesConvertOrFailCleanly) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "fuzz" / "corpus")) files.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(shared("damaged-png"))) files.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(shared("pngsuite")))
        if (entry.path().filename().string()[0] == 'x') files.push_back(entry.path());
    ASSERT_GT(files.size(), 40u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        expectgridorcleanfailure(readfile(file));
    }
}

TEST(Damaged, CutShortOrCorruptedFilesFail) {
    const std::string png = pngfixture();
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string flipped = png;
    flipped[idat + 10] = static_cast<char>(flipped[idat + 10] ^ 0x40);
    const std::size_t idatlength = static_cast<unsigned char>(png[idat - 2]) << 8 | static_cast<unsigned char>(png[idat - 1]);
    std::string badchecksum = png;
    badchecksum[idat + 4 + idatlength] = static_cast<char>(badchecksum[idat + 4 + idatlength] ^ 1);

    const std::string jpeg = jpegbytes(64, 48, 3);
    const struct {
        const char* name;
        std::string input;
        const char* cause;
    } cases[] = {
        {"PNG cut in its image data", png.substr(0, idat + 20), "damaged PNG data: "},
        {"PNG without its end chunk", png.substr(0, png.size() - 12), "damaged PNG data: "},
        {"PNG with a changed data byte", flipped, "damaged PNG data: IDAT: "},
        {"PNG with a wrong checksum", badchecksum, "damaged PNG data: IDAT: CRC error\n"},
        {"PNG signature alone", png.substr(0, 8), "damaged PNG data: "},
        // A report names a chunk by its letters, and other bytes in hex.
        {"PNG whose first chunk is zTXt", pngbytes({{"zTXt", std::string("T\0\0x", 4)}, {"IHDR", ihdrdata(4, 3, 8, 2)}, {"IEND", ""}}),
         "damaged PNG data: zTXt: missing IHDR\n"},
        {"PNG whose first chunk is named z1Xt", pngbytes({{"z1Xt", "x"}, {"IHDR", ihdrdata(4, 3, 8, 2)}, {"IEND", ""}}),
         "damaged PNG data: z[31]Xt: missing IHDR\n"},
        // What libpng says after the name is its own, and differs by
        // version ("invalid chunk type" in 1.6.39, "bad header (invalid
        // type)" in 1.6.48): the one difference the Debian 13 stage allows.
        {"PNG with a chunk named te1t", png.substr(0, 33) + pngbytes({{"te1t", "x"}}).substr(8) + png.substr(33),
         "damaged PNG data: te[31]t: "},
        {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "damaged JPEG data: "},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), "damaged JPEG data: "},
        {"JPEG signature alone", jpeg.substr(0, 3), "damaged JPEG data: "},
        {"empty file", "", "empty file; an image is needed\n"},
        {"text", "P3 1 1 255 0 0 0\n", "not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n"},
        {"seven signature bytes", png.substr(0, 7), "not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        expectrefused(test.input, test.cause);
    }
}

// A small interlaced file whose header claims an image larger than memory
// fails at once, before any pixel is decoded: its rows are final only once
// the whole image is.
TEST(Damaged, InterlacedClaimBeyondMemoryFailsQuickly) {
    const std::string png = pngbytes({{"IHDR", ihdrdata(1000000, 1000000, 8, 2, 1)},
                                      {"IDAT", zlibbytes(std::string(4, '\0'))},
                                      {"IEND", ""}});
    workdir dir;
    writefile("image.png", png);
    const outcome result = runprogram(dir.path(), {}, {}, 10);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error.rfind("imagetotxt: image.png: image too large: its 1000000x1000000 pixels need ", 0), 0u)
        << result.error;
    EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The inputs with which the fuzzer found faults, through the fuzz target itself.
TEST(Damaged, FuzzRegressions) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "fuzz" / "regressions")) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string input = readfile(entry.path());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
        ++count;
    }
    EXPECT_GT(count, 0);
}

// Damage that libpng reports as benign, and bad checksums on chunks that play
// no part in the pixels: each is damage all the same.
TEST(Damaged, DamageAroundTheImageDataIsRefused) {
    const std::vector<std::uint8_t>& reds = smallreds;
    const std::string raw = smallrows();
    const std::string stream = zlibbytes(raw);
    const pngchunk ihdr{"IHDR", ihdrdata(4, 3, 8, 2)}, iend{"IEND", ""};
    const pngchunk text{"tEXt", std::string("Title\0grid", 10)}, trns{"tRNS", std::string(6, '\1')};
    const pngchunk privatechunk{"prIv", "anything"};
    std::string badadler = stream;
    badadler.back() = static_cast<char>(badadler.back() ^ 1);
    std::string changeddata = stream;
    changeddata[5] = static_cast<char>(changeddata[5] ^ 4);  // and so its checksum no longer matches

    // Everything the damaged files below are made of, sound: it converts.
    EXPECT_EQ(converted(pngbytes({ihdr, text, trns, privatechunk, {"IDAT", stream.substr(0, 10)},
                                  {"IDAT", stream.substr(10)}, text, iend})),
              knowngrid(4, reds));
    // Once the stream has ended, more image data chunks right after it are
    // not inflated: their checksums are checked, their content is not.
    EXPECT_EQ(converted(pngbytes({ihdr, {"IDAT", stream}, {"IDAT", stream}, {"IDAT", ""}, iend})), knowngrid(4, reds));
    // A stream that ends without its last block: sync-flushed, every row there.
    std::string syncflushed(compressBound(static_cast<uLong>(raw.size())) + 64, '\0');
    {
        z_stream z{};
        deflateInit(&z, Z_DEFAULT_COMPRESSION);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(syncflushed.data());
        z.avail_out = static_cast<uInt>(syncflushed.size());
        deflate(&z, Z_SYNC_FLUSH);
        syncflushed.resize(z.total_out);
        deflateEnd(&z);
    }

    const auto bad = [](pngchunk chunk) {
        chunk.badcrc = true;
        return chunk;
    };
    const struct {
        const char* name;
        std::vector<pngchunk> chunks;
    } cases[] = {
        {"zlib checksum wrong, alone in the last IDAT",
         {ihdr, {"IDAT", stream.substr(0, stream.size() - 4)}, {"IDAT", badadler.substr(stream.size() - 4)}, iend}},
        {"data changed, the zlib checksum in its own IDAT",
         {ihdr, {"IDAT", changeddata.substr(0, stream.size() - 4)}, {"IDAT", stream.substr(stream.size() - 4)}, iend}},
        {"bytes after the end of the zlib stream", {ihdr, {"IDAT", stream + "\x03\x00\x00\x00"}, iend}},
        {"a row more than the image has", {ihdr, {"IDAT", zlibbytes(raw + raw.substr(0, 13))}, iend}},
        {"IEND with content", {ihdr, {"IDAT", stream}, {"IEND", "more"}}},
        {"a palette after the image", {ihdr, {"IDAT", stream}, {"PLTE", std::string(6, '\7')}, iend}},
        {"image data after another chunk", {ihdr, {"IDAT", stream}, text, {"IDAT", stream}, iend}},
        {"bad checksum on a text chunk before the image", {ihdr, bad(text), {"IDAT", stream}, iend}},
        {"bad checksum on a text chunk after the image", {ihdr, {"IDAT", stream}, bad(text), iend}},
        {"bad checksum on tRNS", {ihdr, bad(trns), {"IDAT", stream}, iend}},
        {"bad checksum on a private chunk", {ihdr, bad(privatechunk), {"IDAT", stream}, iend}},
        {"bad checksum on IEND", {ihdr, {"IDAT", stream}, bad(iend)}},
        // Every row is there, but the stream never reaches its proper end.
        {"zlib stream without its checksum", {ihdr, {"IDAT", stream.substr(0, stream.size() - 4)}, iend}},
        {"zlib stream without its final block", {ihdr, {"IDAT", syncflushed}, iend}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        expectrefused(pngbytes(test.chunks), "damaged PNG data: ");
    }
}


// Chunks of any length the format allows: image data in one chunk however
// badly it compresses, and ancillary chunks of megabytes (edit history in
// XMP, private data), which are skipped, never held.
TEST(Damaged, LongChunksAreValid) {
    const std::vector<std::uint8_t>& reds = smallreds;
    const std::string raw = smallrows();
    const pngchunk ihdr{"IHDR", ihdrdata(4, 3, 8, 2)}, idat{"IDAT", zlibbytes(raw)}, iend{"IEND", ""};
    std::string xmp = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22);
    xmp.resize(2 << 20, 'x');
    // Noise, 20000 x 60, in one IDAT: zlib stores it in blocks whose overhead
    // is more than libpng's estimate for a chunk of image data.
    std::mt19937 random(7);
    std::string noise;
    for (int row = 0; row < 60; ++row) {
        noise += '\0';
        for (int i = 0; i < 20000 * 3; ++i) noise += static_cast<char>(random());
    }
    workdir fixtures;
    writefile("noise.png", pngbytes({{"IHDR", ihdrdata(20000, 60, 8, 2)}, {"IDAT", zlibbytes(noise)}, iend}));
    const struct {
        const char* name;
        std::string png;
        std::string grid;
    } cases[] = {
        {"all image data in one chunk", readfile("noise.png"), pnggrid("noise.png")},
        {"2 MiB of XMP in iTXt", pngbytes({ihdr, {"iTXt", xmp}, idat, iend}), knowngrid(4, reds)},
        {"3 MiB private chunk after the image", pngbytes({ihdr, idat, {"prIv", std::string(3 << 20, '\7')}, iend}),
         knowngrid(4, reds)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(converted(test.png), test.grid);
    }
}

// An ancillary chunk of 1 GiB costs reading and a checksum, no memory. The
// file is sparse: its chunk is a hole of zeros, which a memory file system
// (where root may mount one) reads back without filling the page cache.
// Text and profile chunks are never inflated: streams that stop short in
// zTXt, iTXt and iCCP leave the pixels as the same PNG without them gives
// (and, under the sanitizers, touch no freed memory).
TEST(Damaged, CompressedTextAndProfileCutShortAreNotInflated) {
    std::string cut, sound;
    for (const auto& image : pngstructures()) {
        if (image.name == "compressed-text-and-profile-cut-short.png") cut = image.bytes;
        if (image.name == "sound.png") sound = image.bytes;
    }
    ASSERT_FALSE(cut.empty());
    workdir dir;
    writefile("sound.png", sound);
    writefile("image.png", cut);
    const outcome result = runprogram(dir.path());
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(readfile("image.txt"), pnggrid("sound.png"));
}

TEST(Damaged, GigabyteChunkIsSkippedWithoutMemory) {
    workdir top;
    fs::create_directory("memory");
    const bool mounted = ::mount("imagetotxt-test", "memory", "tmpfs", 0, "size=16m") == 0;
    fs::current_path("memory");
    const std::string sound = pngbytes({{"IHDR", ihdrdata(2, 1, 8, 2)}, {"IDAT", zlibbytes(std::string("\0\x00\x09\x63\xCC\x09\x63", 7))}, {"IEND", ""}});
    constexpr std::uint32_t length = std::uint32_t{1} << 30;
    const std::string type = "zTXt";
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    const std::vector<Bytef> zeros(1 << 20);
    for (std::uint32_t done = 0; done < length; done += zeros.size()) crc = crc32(crc, zeros.data(), zeros.size());
    {
        const std::size_t afterheader = 8 + 25;
        std::ofstream out("image.png", std::ios::binary);
        out << sound.substr(0, afterheader) << bigendian(length) << type;
        out.seekp(static_cast<std::streamoff>(afterheader + 8 + length));  // a hole
        out << bigendian(static_cast<std::uint32_t>(crc)) << sound.substr(afterheader);
        ASSERT_TRUE(out.flush());
    }
    const outcome result = runprogram(top.path() / "memory", {}, {}, 120);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(readfile("image.txt"), "1.0 0.19999999999999996 \n");
    fs::current_path(top.path());
    if (mounted) ::umount2("memory", MNT_DETACH);
    // A few MiB (more under the sanitizers), where holding the chunk would take 1 GiB.
    EXPECT_LT(result.peakkib, 200 * 1024);
}

// What each JPEG fault is called: damage, a valid kind of JPEG that is not
// read here, or a layout without colour.
TEST(Damaged, JpegFaultsAreNamedByTheirCause) {
    for (const auto& test : jpegfaults()) {
        SCOPED_TRACE(test.name);
        expectrefused(test.bytes, test.cause);
    }
}

// Warnings about things the grid does not depend on don't stop a valid file.
TEST(Damaged, JpegWarningsThatAreNotDamageAreAccepted) {
    workdir dir;
    // A JFIF header of version 2.01: libjpeg reads on, with a warning.
    writefile("image.png", jpegwithframe("", 0));
    std::string jpeg = readfile("image.png");
    ASSERT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
    jpeg[11] = 2;
    jpeg[12] = 1;
    writefile("image.png", jpeg);
    const outcome result = runprogram(dir.path());
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(readfile("image.txt"), jpeggrid("image.png"));

    // The same repeated scans within the limit are taken as they come.
    writefile("image.png", jpegwithrepeatedscan(20));
    EXPECT_EQ(runprogram(dir.path()).status, 0);
    EXPECT_EQ(readfile("image.txt"), jpeggrid("image.png"));
}

// Valid PNGs wider or higher than libpng reads are too large, not damaged.
TEST(Damaged, PngOverTheSizeLimitIsTooLarge) {
    const struct {
        std::uint32_t width, height;
        const char* cause;
    } cases[] = {
        {1000001, 1, "image too large: 1000001 pixels wide; at most 1000000 are supported\n"},
        {1, 1000001, "image too large: 1000001 pixels high; at most 1000000 are supported\n"},
        {0x80000000u, 1, "damaged PNG data: "},  // beyond what PNG allows
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.cause);
        expectrefused(pngbytes({{"IHDR", ihdrdata(test.width, test.height, 8, 2)}, {"IDAT", zlibbytes(std::string(4, '\0'))},
                                {"IEND", ""}}),
                      test.cause);
    }
}
