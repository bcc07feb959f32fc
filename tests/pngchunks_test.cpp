// The chunk check that the Windows reader runs before its platform's decoder
// has to refuse what libpng refuses here, in libpng's words: measured against
// the Linux reader on every file both may see. Damage inside the zlib data is
// beyond it, and only that.

#include <gtest/gtest.h>

#include <span>

#include "bytesource.h"
#include "failure.h"
#include "imagereader.h"
#include "pngchunks.h"
#include "testimages.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

const std::string accepted = "(accepted)";

std::span<const std::uint8_t> bytesof(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The order of the Windows reader: what comes before the image data, the size
// limit, the rest.
std::string bychunks(const std::string& file) {
    try {
        imagetotxtlib::pngchunks chunks(bytesof(file), "image.png");
        const imagetotxtlib::pngheader& header = chunks.readheader();
        imagetotxtlib::checksize("image.png", header.width, header.height, imagetotxtlib::pngmostpixels);
        chunks.readrest();
    } catch (const imagetotxtlib::failure& error) {
        return error.what();
    }
    return accepted;
}

std::string bylibpng(const std::string& file) {
    try {
        imagetotxtlib::readimage(imagetotxtlib::bytesource(bytesof(file)), "image.png", std::uint64_t{1} << 30);
    } catch (const imagetotxtlib::failure& error) {
        return error.what();
    }
    return accepted;
}

void expectagreement(const std::string& file, bool zlibdamage) {
    const std::string libpng = bylibpng(file);
    if (zlibdamage) {
        EXPECT_EQ(bychunks(file), accepted);
        EXPECT_EQ(libpng.rfind("image.png: damaged PNG data: ", 0), 0u) << libpng;
    } else {
        EXPECT_EQ(bychunks(file), libpng);
    }
}

}  // namespace

TEST(PngChunks, RefuseWhatLibpngRefusesInTheSameWords) {
    int refused = 0;
    for (const auto& image : pngstructures()) {
        SCOPED_TRACE(image.name);
        expectagreement(image.bytes, image.zlibdamage);
        refused += bychunks(image.bytes) != accepted;
    }
    EXPECT_GT(refused, 40);
}

TEST(PngChunks, AgreeWithLibpngOnTheSharedFiles) {
    const std::string signature("\x89PNG\r\n\x1A\n", 8);
    int compared = 0;
    for (const char* dir : {"pngsuite", "damaged-png"})
        for (const auto& entry : fs::directory_iterator(shared(dir))) {
            const std::string file = readfile(entry.path());
            if (entry.path().extension() != ".png" || file.rfind(signature, 0) != 0) continue;
            SCOPED_TRACE(entry.path().filename().string());
            expectagreement(file, entry.path().filename() == "badadler.png");
            ++compared;
        }
    EXPECT_GT(compared, 190);
}
