/*
 * Checks the text written for each of the 256 sample values, then whole grids built from such
 * texts. The first tests take a text from the table, strip its separating space and compare it
 * with known strings or with digit counts worked out separately through printf and strtod. The
 * grid test fills an image by hand, writes it through an output file in a scratch directory,
 * commits and compares the bytes read back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gridtext.h"
#include "testsupport.h"

using namespace imagetotxtlib;
using namespace testsupport;

namespace {

// The table keeps each text with its separating space. This checks that space and returns a copy
// without it.
std::string textof(const valuetexts& texts, std::uint8_t c) {
    const std::string_view withspace = texts[c];
    EXPECT_EQ(withspace.back(), ' ');
    return std::string(withspace.substr(0, withspace.size() - 1));
}

// The fewest significant digits that read back to `v`, found by printf.
int shortestdigits(double v) {
    // Precision counts digits after the leading one, hence digits - 1. For 0.8 the first try,
    // 8e-01, already reads back; 17 digits are enough for any double.
    for (int digits = 1; digits <= 17; ++digits) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
        if (std::strtod(text, nullptr) == v) return digits;
    }
    return 17;
}

int significantdigits(const std::string& text) {
    // "1.0" would otherwise count as two digits, since its forced trailing zero isn't significant.
    if (text == "1.0" || text == "0.0") return 1;
    std::string digits;
    for (const char ch : text)
        if (ch != '.') digits += ch;
    // Leading zeros only place the point: 0.0039215686274509665 gives 20 digits, less three zeros,
    // so 17.
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? 1 : static_cast<int>(digits.size() - first);
}

}  // namespace

TEST(ValueText, KnownValues) {
    const valuetexts texts;
    for (const auto& known : knownvalues()) {
        SCOPED_TRACE(static_cast<int>(known.c));
        EXPECT_EQ(textof(texts, known.c), known.text);
    }
}

TEST(ValueText, EveryTextIsShortestRoundTripInPositionalNotation) {
    const valuetexts texts;
    int threecharacter = 0;
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const std::string text = textof(texts, static_cast<std::uint8_t>(c));
        const double v = value(static_cast<std::uint8_t>(c));
        EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 1) << text;
        ASSERT_GE(text.size(), 3u);
        // The longest case is "0.", two zeros and 17 digits, as for sample 254.
        EXPECT_LE(text.size(), 21u);
        EXPECT_EQ(text.compare(0, 2, c == 0 ? "1." : "0."), 0) << text;
        EXPECT_TRUE(text.back() != '0' || text.size() == 3) << "trailing zero: " << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_EQ(significantdigits(text), shortestdigits(v)) << text;
        // Negative zero would pass the equality above, so the sign is checked apart.
        EXPECT_FALSE(std::signbit(v));
        if (text.size() == 3) ++threecharacter;
    }
    // These are 1.0, 0.8, 0.6, 0.4 and 0.0, for samples 0, 51, 102, 153 and 255.
    EXPECT_EQ(threecharacter, 5);
}

TEST(ValueText, ValuesFallFromOneToZero) {
    EXPECT_EQ(value(0), 1.0);
    EXPECT_EQ(value(255), 0.0);
    for (int c = 1; c < 256; ++c) EXPECT_LT(value(static_cast<std::uint8_t>(c)), value(static_cast<std::uint8_t>(c - 1)));
}

// Grids of images the readers never deliver, such as images without pixels,
// with either line break (Windows writes CR LF as it goes).
TEST(Grid, LayoutOfLinesAndEmptyImages) {
    // Only a pixel's first sample reaches the expected text; the 9s and 1s in the others would
    // show up if read.
    struct gridcase {
        std::size_t width, height, channels;
        std::vector<std::uint8_t> samples;
        std::string expected;
        const char* linebreak = "\n";
    };
    const std::vector<gridcase> cases{
        {0, 3, 3, {}, "\n\n\n"},
        {4, 0, 3, {}, ""},
        {0, 0, 1, {}, ""},
        {1, 1, 3, {204, 0, 0}, "0.19999999999999996 \n"},
        {3, 1, 4, {0, 9, 9, 9, 255, 9, 9, 9, 204, 9, 9, 9}, "1.0 0.0 0.19999999999999996 \n"},
        {1, 2, 3, {51, 1, 1, 254, 1, 1}, "0.8 \n0.0039215686274509665 \n"},
        {0, 2, 3, {}, "\r\n\r\n", "\r\n"},
        {1, 2, 3, {51, 1, 1, 254, 1, 1}, "0.8 \r\n0.0039215686274509665 \r\n", "\r\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.expected);
        workdir dir;
        image picture;
        picture.width = test.width;
        picture.height = test.height;
        picture.channels = test.channels;
        picture.pixels = pixelmemory(test.samples.size());
        std::copy(test.samples.begin(), test.samples.end(), picture.pixels.data());
        outputfile file("image.txt");
        writegrid(picture, file, test.linebreak);
        file.commit();
        EXPECT_EQ(readfile("image.txt"), test.expected);
    }
}
