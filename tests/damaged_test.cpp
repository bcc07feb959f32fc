// Hostile and damaged inputs: each ends in a grid or a one-line report,
// never a crash, a hang or a changed "image.txt".

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <set>

#include "gridtext.h"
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

    std::string jpeg;
    {
        workdir dir;
        writejpeg("fixture.jpg", 64, 48, 3, photosamples(64, 48, 3, 5));
        jpeg = readfile("fixture.jpg");
    }
    const struct {
        const char* name;
        std::string input;
        const char* cause;
    } cases[] = {
        {"PNG cut in its image data", png.substr(0, idat + 20), "imagetotxt: image.png: damaged PNG data: "},
        {"PNG without its end chunk", png.substr(0, png.size() - 12), "imagetotxt: image.png: damaged PNG data: "},
        {"PNG with a changed data byte", flipped, "imagetotxt: image.png: damaged PNG data: IDAT: "},
        {"PNG with a wrong checksum", badchecksum, "imagetotxt: image.png: damaged PNG data: IDAT: CRC error\n"},
        {"PNG signature alone", png.substr(0, 8), "imagetotxt: image.png: damaged PNG data: "},
        {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "imagetotxt: image.png: damaged JPEG data: "},
        {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), "imagetotxt: image.png: damaged JPEG data: "},
        {"JPEG signature alone", jpeg.substr(0, 3), "imagetotxt: image.png: damaged JPEG data: "},
        {"empty file", "", "imagetotxt: image.png: empty file; a PNG or JPEG image is needed\n"},
        {"text", "P3 1 1 255 0 0 0\n", "imagetotxt: image.png: not a PNG or JPEG image\n"},
        {"seven signature bytes", png.substr(0, 7), "imagetotxt: image.png: not a PNG or JPEG image\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        writefile("image.png", test.input);
        writefile("image.txt", earlier);
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error.rfind(test.cause, 0), 0u) << result.error;
        EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
        EXPECT_EQ(readfile("image.txt"), earlier);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
    }
}

// A small file whose header claims an image larger than memory fails at
// once, before any pixel is decoded.
TEST(Damaged, ClaimedSizeBeyondMemoryFailsQuickly) {
    std::string png = pngfixture();
    // Width and height sit at bytes 16 to 23; the header's checksum follows.
    const unsigned char size[8] = {0, 0x0F, 0x42, 0x40, 0, 0x0F, 0x42, 0x40};  // 1000000 x 1000000
    png.replace(16, 8, reinterpret_cast<const char*>(size), 8);
    const png_uint_32 crc = static_cast<png_uint_32>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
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
