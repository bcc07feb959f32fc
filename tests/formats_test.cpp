// TIFF, WebP, BMP, ICO and GIF: every layout that converts gives the grid of
// its known samples, every kind refused gets its own words, and damage is
// refused, with "image.txt" left as it was.

#include <gtest/gtest.h>

#include <set>

#include "formatimages.h"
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

}  // namespace

TEST(Formats, TiffOfEveryLayoutConvertsOrIsRefused) {
    for (const auto& image : tiffkinds()) expectoutcome(image);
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

// JPEG kinds whose grid is known: Adobe's YCCK read as ink, an Adobe
// segment's transform byte taken as it says.
TEST(Formats, JpegKindsOfKnownGridConvert) {
    int checked = 0;
    for (const auto& image : jpegkinds())
        if (!image.grid.empty()) {
            expectoutcome(image);
            ++checked;
        }
    EXPECT_EQ(checked, 2);
}
