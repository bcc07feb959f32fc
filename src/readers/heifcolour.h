#pragma once

// A HEIF or AVIF image's YCbCr planes brought to RGB. Debian 12's libheif
// (1.15) converts every colour image to RGB itself; later versions hand
// out the planes as decoded and convert with other arithmetic (a smoothed
// chroma, other rounding), which changes some pixels by one. So that one
// file gives one grid whichever libheif a build links, planes handed out
// are converted here with exactly the arithmetic of the version every
// build can link: chroma taken from the nearest sample up and to the left,
// the conversion in single-precision floats in its order, rounded by adding
// a half and truncating. This file is compiled without fused multiply-add,
// so that every architecture rounds alike.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace imagetotxtlib {

struct heifplane {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;  // in bytes
};

struct heifycbcr {
    std::size_t width = 0, height = 0;
    int bits = 8;                     // of every colour plane, 8 to 16
    int chromashiftx = 0, chromashifty = 0;  // 1 where the chroma planes are halved that way
    heifplane y, cb, cr;
    // The colour information the image carries (from its file, else its
    // coded stream); absent, the conversion takes BT.601 coefficients at full range.
    bool hascolour = false;
    std::uint16_t matrix = 2, primaries = 2;
    bool fullrange = true;
};

// The sample at column x, row y of a plane of 8-bit samples, or of 16-bit
// ones (in the machine's byte order) where `wide`.
inline int planesample(const heifplane& plane, bool wide, std::size_t x, std::size_t y) {
    const std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride;
    if (!wide) return row[x];
    std::uint16_t value;
    std::memcpy(&value, row + 2 * x, 2);
    return value;
}

// Writes row `row` of the image as red, green and blue samples of `bits`
// bits, one after another (3 x width values).
void ycbcrrow(const heifycbcr& image, std::size_t row, std::uint16_t* rgb);

}  // namespace imagetotxtlib
