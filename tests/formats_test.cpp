// TIFF, WebP, BMP, ICO and GIF: every layout that converts gives the grid of
// its known samples, every kind refused gets its own words, and damage is
// refused, with "image.txt" left as it was.

#include <gtest/gtest.h>

#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "formatimages.h"
#include "imagetotxt.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

void expectoutcome(const testimage& image) {
    SCOPED_TRACE(image.name);
    const std::string earlier = "earlier grid\n";
    workdir dir;
    writefile("image.png", image.bytes);
    writefile("image.txt", earlier);
    const outcome result = runprogram(dir.path(), {}, {}, 30);
    if (image.cause.empty()) {
        EXPECT_EQ(result.status, 0) << result.error;
        EXPECT_EQ(readfile("image.txt"), image.grid);
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error.rfind("imagetotxt: image.png: " + image.cause, 0), 0u) << result.error;
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
        EXPECT_EQ(readfile("image.txt"), earlier);
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
}

// Each of a sweep's damaged files is refused in one line with image.txt
// left as it was, or gives the grid of the intact file; never another grid.
// Run in this process, for speed. Both outcomes must occur, at least as
// often as given: a damaged field that holds a usable value converts.
void expectseedgridornothing(const std::vector<testimage>& files, std::size_t leastrefused, std::size_t leastconverted) {
    workdir dir;
    const std::string earlier = "earlier grid\n";
    std::size_t refused = 0, converted = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        writefile("image.png", file.bytes);
        writefile("image.txt", earlier);
        try {
            imagetotxt("image.png");
            ++converted;
            EXPECT_EQ(readfile("image.txt"), file.grid);
        } catch (const std::runtime_error& error) {
            ++refused;
            const std::string report = error.what();
            EXPECT_EQ(report.rfind("image.png: ", 0), 0u) << report;
            EXPECT_EQ(report.find('\n'), std::string::npos) << report;
            EXPECT_EQ(readfile("image.txt"), earlier);
        }
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
    }
    EXPECT_GT(refused, leastrefused);
    EXPECT_GT(converted, leastconverted);
    std::printf("%zu files refused, %zu converted to their seed's grid\n", refused, converted);
}

}  // namespace

TEST(Formats, TiffOfEveryLayoutConvertsOrIsRefused) {
    for (const auto& image : tiffkinds()) expectoutcome(image);
}

// One damaged entry of a TIFF's first directory, of every kind: a few
// thousand files.
TEST(Formats, TiffDirectorySweepGivesTheSeedsGridOrNothing) {
    expectseedgridornothing(tiffdirectorysweep(), 1000, 10);
}

// HEIF and AVIF as phones and encoders write them (grids of tiles, turned,
// mirrored and cropped; colour information of their own; alpha; 10 bits)
// give the grid of an independent decoder; greyscale, a sequence, a coding
// not read, a file cut short and two rotations are refused.
TEST(Formats, HeifAndAvifGiveTheReferenceGridOrAreRefused) {
    for (const auto& image : heifkinds()) expectoutcome(image);
}

// Every box of a few HEIF and AVIF files damaged in turn: refused in one
// line with image.txt kept, or the intact file's grid; never another grid.
TEST(Formats, HeifBoxSweepGivesTheSeedsGridOrNothing) {
    expectseedgridornothing(heifboxsweep(), 100, 10);
}

// JPEG XL lossless, lossy, with alpha, in 16 bits, recompressed from a JPEG
// and turned by its header gives the grid of an independent decoding;
// greyscale, an animation and a file cut short are refused.
TEST(Formats, JpegXlGivesTheReferenceGridOrIsRefused) {
    for (const auto& image : jxlkinds()) expectoutcome(image);
}

// The header and boxes of a few JPEG XL files damaged in turn: refused in
// one line with image.txt kept, or the intact file's grid; never another.
TEST(Formats, JpegXlSweepGivesTheSeedsGridOrNothing) {
    expectseedgridornothing(jxlsweep(), 50, 5);
}

TEST(Formats, WebpConvertsOrIsRefused) {
    for (const auto& image : webpkinds()) expectoutcome(image);
}

TEST(Formats, BmpOfEveryHeaderAndDepthConvertsOrIsRefused) {
    for (const auto& image : bmpkinds()) expectoutcome(image);
}

TEST(Formats, IconsConvertTheirFirstImageOrAreRefused) {
    for (const auto& image : icokinds()) expectoutcome(image);
}

TEST(Formats, GifIsRefusedAsIndexedColour) {
    for (const auto& image : gifkinds()) expectoutcome(image);
}

// JPEG kinds whose grid is known: Adobe's YCCK read as ink, RGB stored as
// RGB by its Adobe segment's transform 0.
TEST(Formats, JpegKindsOfKnownGridConvert) {
    int checked = 0;
    for (const auto& image : jpegkinds())
        if (!image.grid.empty()) {
            expectoutcome(image);
            ++checked;
        }
    EXPECT_EQ(checked, 2);
}

// A BMP's layout, and a TIFF's strips, are judged against the file before
// the output is touched: with image.txt a directory, which can't be
// replaced, the report is still the image's.
TEST(Formats, LayoutIsJudgedBeforeTheOutput) {
    int checked = 0;
    for (const auto& kinds : {bmpkinds(), tiffkinds()})
        for (const auto& image : kinds) {
            if (image.name != "bmp-cut-short.bmp" && image.name.rfind("bmp-pixels-at-the-end-plus-", 0) != 0 &&
                image.name != "tiff-strip-one-byte-past-the-end.tif" && image.name != "tiff-planar-last-plane-short.tif")
                continue;
            SCOPED_TRACE(image.name);
            ++checked;
            workdir dir;
            writefile("image.png", image.bytes);
            fs::create_directory("image.txt");
            const outcome result = runprogram(dir.path());
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.error.rfind("imagetotxt: image.png: " + image.cause, 0), 0u) << result.error;
        }
    EXPECT_GE(checked, 4);
}

// An uncompressed TGA starts as a cursor directory of no images does; its
// header alone takes 18 bytes. Shorter, the start is a cursor's, and an
// icon's start is never a TGA's, however long the file.
TEST(Formats, CursorOrTgaToldByTheLength) {
    const std::string cursor("\0\0\x02\0\0\0", 6), icon("\0\0\x01\0\0\0", 6);
    const std::string noimages = "imagetotxt: image.png: damaged ICO data: a directory of no images\n";
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {cursor + std::string(11, '\0'), noimages},
        {cursor + std::string(12, '\0'), "imagetotxt: image.png: not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n"},
        {icon + std::string(16, '\0'), noimages},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.bytes.size());
        workdir dir;
        writefile("image.png", test.bytes);
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, test.error);
    }
}

// Formats that the first bytes show but no reader here reads are named;
// a RIFF file of another kind than WebP is no WebP.
TEST(Formats, FormatsNotReadHereAreNamed) {
    const std::string notread = ", a format not read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n";
    const struct {
        std::string start;
        std::string name;  // empty: not named
    } cases[] = {
        {std::string("\xFF\x4F\xFF\x51\0\x2F", 6), "a JPEG 2000 image"},
        {std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), "a JPEG 2000 image"},
        {std::string("II\xBC\x01", 4), "a JPEG XR image"},
        {"DDS |", "a DDS texture"},
        {"8BPS\1", "a Photoshop (PSD) image"},
        {"qoif", "a QOI image"},
        {std::string("v/1\x01\x02", 5), "an OpenEXR image"},
        {"RIFF\x10\0\0\0WAVEfmt ", ""},
        {"plain text", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        writefile("image.png", test.start + std::string(64, '\x01'));
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, "imagetotxt: image.png: " +
                                    (test.name.empty() ? "not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n"
                                                       : test.name + notread));
    }
}

// A HEIF or AVIF is told by the brands of its ftyp box, the major one or a
// compatible one (an AVIF names the generic "mif1" too, so AVIF's brands
// are looked for first); an ISO media file of no such brand (a video) is
// no image. Each start here is followed by bytes that are no box.
TEST(Formats, HeifAndAvifAreToldByTheirBrands) {
    const struct {
        std::string start;
        std::string format;  // empty: not an image read here
    } cases[] = {
        {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "HEIF"},
        {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1heic", 24), "HEIF"},
        {std::string("\0\0\0\x18" "ftyphevc\0\0\0\0msf1hevc", 24), "HEIF"},
        {std::string("\0\0\0\x14" "ftypisom\0\0\0\0heix", 20), "HEIF"},
        {std::string("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28), "AVIF"},
        {std::string("\0\0\0\x1C" "ftypavis\0\0\0\0avismsf1miaf", 28), "AVIF"},
        {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1avif", 24), "AVIF"},
        {std::string("\0\0\0\x14" "ftypisom\0\0\0\0mp41", 20), ""},
        // A brand beyond the ftyp box's own size is not one of its brands.
        {std::string("\0\0\0\x14" "ftypisom\0\0\0\0mp41avif", 24), ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.start.substr(8, 4) + " " + test.format);
        workdir dir;
        writefile("image.png", test.start + std::string(64, '\x01'));
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        if (test.format.empty())
            EXPECT_EQ(result.error, "imagetotxt: image.png: not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)\n");
        else
            EXPECT_EQ(result.error, "imagetotxt: image.png: damaged " + test.format + " data: a box runs past the end of the file\n");
    }
}

// libtiff's own test image in the old, bit-reversed LZW of early writers:
// decoded exactly, as libtiff's plainest reading call gives it.
TEST(Formats, OldStyleLzwConverts) {
    const fs::path file = shared("tiff/quad-lzw-compat.tiff");
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tiff);
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> pixels(std::size_t{w} * h);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tiff.get(), w, h, pixels.data(), ORIENTATION_TOPLEFT, 1));
    std::string expected;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        expected += std::to_string(TIFFGetR(pixels[i])) + ((i + 1) % w == 0 ? "\n" : " ");
    workdir dir;
    fs::copy_file(file, "image.png");
    const outcome result = runprogram(dir.path());
    ASSERT_EQ(result.status, 0) << result.error;
    // Back from the grid to the red values: each text reads back to 1 - red/255 exactly.
    std::istringstream grid(readfile("image.txt"));
    std::string reds, line;
    while (std::getline(grid, line)) {
        std::istringstream values(line);
        std::string row;
        for (std::string text; values >> text;) {
            const double value = std::stod(text);
            int red = 0;
            while (red < 255 && 1.0 - red / 255.0 != value) ++red;
            if (!row.empty()) row += ' ';
            row += std::to_string(red);
        }
        reds += row + "\n";
    }
    EXPECT_EQ(reds, expected);
}

// A read error is the system's, in its words, never damaged data: in the
// header, or after the first block of the input, for every format.
TEST(Formats, ReadErrorsAreReportedWithTheSystemsCause) {
    const int w = 300, h = 300;
    const std::vector<std::uint8_t> photo = photosamples(w, h, 3, 5);
    std::vector<std::uint16_t> wide(photo.begin(), photo.end());
    std::uint8_t* webp = nullptr;
    const std::size_t webpsize = WebPEncodeLosslessRGB(photo.data(), w, h, w * 3, &webp);
    const std::string lossless(reinterpret_cast<const char*>(webp), webpsize);
    WebPFree(webp);
    std::string bmp;
    for (const auto& image : bmpkinds())
        if (image.name == "bmp-bottom-up-1000x100.bmp") bmp = image.bytes;
    workdir scratch;
    writepng("photo.png", w, h, 2, 8, wide);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"PNG", readfile("photo.png")},
        {"JPEG", jpegbytes(800, 600, 3, {.quality = 95})},
        {"TIFF", tiffbytes(w, h, wide, {.rowsperstrip = 16})},
        {"WebP", lossless},
        {"BMP", bmp},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_GT(test.bytes.size(), 100000u);  // more than the first block read
        workdir dir;
        writefile("image.png", test.bytes);
        writefile("image.txt", "earlier grid\n");
        const outcome result = runprogram(dir.path(), {}, [] { preloadfault("reads-fail-after-first"); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, "imagetotxt: image.png: " + std::string(std::strerror(EIO)) + "\n");
        EXPECT_EQ(readfile("image.txt"), "earlier grid\n");
    }
}
