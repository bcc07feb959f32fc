// The Windows build through its library call: the same numbers as the Linux
// build, CR LF line breaks, and the platform's image reader for the formats
// other than PNG and JPEG.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "bytesource.h"
#include "imagereader.h"
#include "imagetotxt.h"
#include "platform.h"
#include "testcommon.h"

namespace fs = std::filesystem;
using known::failuremessage;
using known::readfile;
using known::writefile;
using known::crlflines;

namespace {

// A new empty directory that is the current directory while this lives.
class workdir {
public:
    workdir() : previous(fs::current_path()) {
        std::random_device random;
        dir = fs::temp_directory_path() / ("imagetotxt-test-" + std::to_string(random()));
        fs::create_directory(dir);
        fs::current_path(dir);
    }
    ~workdir() {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path dir;
    fs::path previous;
};





void put16(std::string& out, unsigned v) { out += {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
void put32(std::string& out, unsigned v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An uncompressed bottom-up BMP with 24 or 32 bits per pixel; green and blue
// fixed, red as given, row by row from the top.
std::string bmp(int width, int height, int bits, const std::vector<std::uint8_t>& reds) {
    const int rowbytes = (width * bits / 8 + 3) / 4 * 4;
    std::string pixels;
    for (int row = height - 1; row >= 0; --row) {
        std::string line;
        for (int col = 0; col < width; ++col) {
            line += {char(200), char(30), char(reds[row * width + col])};  // blue, green, red
            if (bits == 32) line += char(0);
        }
        line.resize(rowbytes, '\0');
        pixels += line;
    }
    std::string file = "BM";
    put32(file, 54 + static_cast<unsigned>(pixels.size()));
    put32(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, width);
    put32(file, height);
    put16(file, 1);
    put16(file, bits);
    put32(file, 0);
    put32(file, static_cast<unsigned>(pixels.size()));
    put32(file, 2835);
    put32(file, 2835);
    put32(file, 0);
    put32(file, 0);
    return file + pixels;
}

// A PNG chunk: length, type, data, CRC.
std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto number = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    return number(static_cast<std::uint32_t>(data.size())) + body +
           number(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

TEST(Windows, BmpAndJpegNamedImagePngConvert) {
    const std::vector<std::uint8_t> reds{0, 255, 204, 51, 170, 254};
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        workdir dir;
        writefile("image.png", bmp(3, 2, bits, reds));
        imagetotxt("image.png");
        EXPECT_EQ(readfile("image.txt"), known::knowngrid(3, reds, "\r\n"));
    }
    // Its grid is held to the Linux build's by the agreement test.
    workdir dir;
    fs::copy_file(fs::path(SOURCE_DIR) / "fuzz" / "corpus" / "colour.jpg", "image.png");
    imagetotxt("image.png");
    const std::string grid = readfile("image.txt");
    EXPECT_TRUE(crlflines(grid));
    EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), 11);
    EXPECT_EQ(std::count(grid.begin(), grid.end(), ' '), 19 * 11);
}

TEST(Windows, MissingInputCreatesNoGrid) {
    workdir dir;
    const std::string message = failuremessage("image.png");
    EXPECT_EQ(message.rfind("image.png: ", 0), 0u) << message;
    EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

TEST(Windows, InputDirectoryIsNamedAsSuch) {
    workdir dir;
    fs::create_directory("image.png");
    EXPECT_EQ(failuremessage("image.png"), "image.png: Is a directory");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"});
}

TEST(Windows, OutputDirectoryFailsWithoutReplacingIt) {
    workdir dir;
    writefile("image.png", bmp(1, 1, 24, {0}));
    fs::create_directory("image.txt");
    EXPECT_EQ(failuremessage("image.png"), "image.txt: Is a directory");
    EXPECT_TRUE(fs::is_directory("image.txt"));
}

// A small PNG claiming an enormous image: refused at once for the free
// space it would need, with CR LF counted, and the earlier grid kept.
TEST(Windows, GridThatCannotFitIsRefusedAtOnce) {
    workdir dir;
    const std::string million{0, char(0x0F), char(0x42), char(0x40)};
    writefile("image.png", "\x89PNG\r\n\x1A\n" + chunk("IHDR", million + million + std::string{8, 2, 0, 0, 0}) +
                               chunk("IDAT", "x") + chunk("IEND", ""));  // 1,000,000 x 1,000,000 pixels
    writefile("image.txt", "earlier grid\r\n");
    const std::string message = failuremessage("image.png");
    // 4 bytes a pixel and CR LF a row: 4,000,002,000,000 bytes, rounded up
    EXPECT_EQ(message.rfind("image.txt: not enough space for the grid: it needs at least 3.7 TiB, ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" are free")) << message;
    EXPECT_EQ(readfile("image.txt"), "earlier grid\r\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
}

// A format none of the readers recognises goes to WIC, with the guards the
// readers have: the whole file, which WIC reads from memory, is judged
// against the memory limit before a byte of it is read. Wine's WIC reads TGA.
TEST(Windows, SystemCodecsReadWithinTheMemoryLimit) {
    // 2 x 1 pixels, 24-bit truecolour, top row first, then TGA 2.0's footer.
    std::string tga{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20};
    tga += std::string{char(9), char(99), char(204), char(9), char(99), char(51)};  // blue, green, red
    tga += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
    const auto open = [&](std::uint64_t limit) {
        return imagetotxtlib::openimage(
            imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(tga.data()), tga.size()}), "input", limit);
    };
    const auto source = open(tga.size() + 6);
    ASSERT_EQ(source->header().width, 2u);
    std::vector<std::uint8_t> pixels(source->header().rowbytes());
    source->readrows(pixels.data(), 1);
    EXPECT_EQ(pixels[0], 204);
    EXPECT_EQ(pixels[source->header().channels], 51);
    try {
        open(tga.size() - 1);
        ADD_FAILURE() << "a file larger than the limit was read";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "input: image too large: reading the whole file, as the system's codecs do, needs " +
                                                 std::to_string(tga.size()) + " bytes, more than the " +
                                                 std::to_string(tga.size() - 1) + " bytes of memory this machine has");
    }
}

// A failure is also shown in a message window only where the console was
// made for this process alone, on a desktop a person sees, with standard
// error on it: double-clicked, not started from a shell, redirected, or as
// a service.
TEST(Windows, FailureWindowOnlyForAConsoleOfItsOwn) {
    const struct {
        const char* name;
        imagetotxtlib::consolefacts facts;
        bool window;
    } cases[] = {
        {"double-clicked", {1, true, true}, true},
        {"from cmd or PowerShell (their console)", {2, true, true}, false},
        {"no console at all", {0, true, false}, false},
        {"standard error redirected", {1, true, false}, false},
        {"a service without a desktop", {1, false, true}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(imagetotxtlib::wantsfailurewindow(test.facts), test.window);
    }
}

// A codec's failure that says no more than that it failed (E_FAIL) is told
// in words, its code after them: Wine's TGA codec gives it for 16 bits a
// channel.
TEST(Windows, SystemCodecsVagueFailureInWords) {
    std::string tga{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 48, 0x20};
    tga += std::string(12, '\x40');
    tga += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
    try {
        imagetotxtlib::openimage(imagetotxtlib::bytesource({reinterpret_cast<const std::uint8_t*>(tga.data()), tga.size()}),
                                 "input", std::uint64_t{1} << 30);
        ADD_FAILURE() << "converted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "input: the system's codec could not read the file (0x80004005)");
    }
}

// While the output is open, Ctrl-C (SIGINT), SIGTERM and SIGBREAK remove its
// temporary file first, where the caller left them at their default. After
// a call, whether it converts or fails once its output is open, a caller's
// own handler is in place as before, and the others are at their default
// again: no handler of the run's is left behind.
TEST(Windows, CallersSignalHandlersStandAfterACall) {
    using handler = void (*)(int);
    const handler own = [](int) {};
    const std::string one{0, 0, 0, 1};
    // Its image data is no zlib stream: found once the rows are read.
    const std::string failing = "\x89PNG\r\n\x1A\n" + chunk("IHDR", one + one + std::string{8, 2, 0, 0, 0}) +
                                chunk("IDAT", "x") + chunk("IEND", "");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing once the output is open" : "converting");
        workdir dir;
        writefile("image.png", fails ? failing : bmp(1, 1, 24, {0}));
        const handler before = std::signal(SIGINT, own);
        const std::string message = failuremessage("image.png");
        EXPECT_EQ(message.rfind("image.png: damaged PNG data", 0) == 0, fails) << message;
        EXPECT_EQ(std::signal(SIGINT, before), own);
        for (const int signal : {SIGTERM, SIGBREAK}) EXPECT_EQ(std::signal(signal, SIG_DFL), SIG_DFL) << signal;
        const std::set<std::string> left = fails ? std::set<std::string>{"image.png"} : std::set<std::string>{"image.png", "image.txt"};
        EXPECT_EQ(dir.entries(), left);
    }
}
