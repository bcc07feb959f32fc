// YCbCr to RGB for HEIF and AVIF planes; see heifcolour.h for why this is
// the arithmetic it is, in single-precision floats and in this order.

#include "heifcolour.h"

#include <cstring>

namespace imagetotxtlib {

namespace {

// What each centred chroma sample is multiplied by: rcr brings Cr into red, gcb and gcr bring Cb
// and Cr into green, bcb brings Cb into blue. These defaults stand when an image carries no colour
// information, or when coefficientsof finds no Kr and Kb.
struct coefficients {
    float rcr = 1.402f, gcb = -0.344136f, gcr = -0.714136f, bcb = 1.772f;  // BT.601, where nothing else is known
};

// The chromaticities of the colour primaries (ITU-T H.273), where the
// matrix is derived from them (matrices 12 and 13).
struct chromaticities {
    // Green, blue, red, then white. The braced rows in primariesof fill the fields by position, so
    // the two must keep the same order.
    float gx = 0, gy = 0, bx = 0, by = 0, rx = 0, ry = 0, wx = 0, wy = 0;
};

chromaticities primariesof(std::uint16_t primaries) {
    switch (primaries) {
        case 1: return {0.300f, 0.600f, 0.150f, 0.060f, 0.640f, 0.330f, 0.3127f, 0.3290f};
        case 4: return {0.21f, 0.71f, 0.14f, 0.08f, 0.67f, 0.33f, 0.310f, 0.316f};
        case 5: return {0.29f, 0.60f, 0.15f, 0.06f, 0.64f, 0.33f, 0.3127f, 0.3290f};
        case 6:
        case 7: return {0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, 0.3127f, 0.3290f};
        case 8: return {0.243f, 0.692f, 0.145f, 0.049f, 0.681f, 0.319f, 0.310f, 0.316f};
        case 9: return {0.170f, 0.797f, 0.131f, 0.046f, 0.708f, 0.292f, 0.3127f, 0.3290f};
        case 10: return {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.333333f, 0.33333f};
        case 11: return {0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.314f, 0.351f};
        case 12: return {0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.3127f, 0.3290f};
        case 22: return {0.295f, 0.605f, 0.155f, 0.077f, 0.630f, 0.340f, 0.3127f, 0.3290f};
        // All zeros, which make the denominator in krkb zero and so lead to the BT.601
        // coefficients.
        default: return {};
    }
}

// Kr and Kb of a matrix; both 0 where it has none (then BT.601's coefficients apply).
void krkb(std::uint16_t matrix, std::uint16_t primaries, float& kr, float& kb) {
    // Cleared first, since the early return and the default case below both leave them as they
    // are, and coefficientsof takes two zeros to mean no matrix.
    kr = 0, kb = 0;
    if (matrix == 12 || matrix == 13) {
        const chromaticities p = primariesof(primaries);
        // Chromaticities sum to one, so z follows from x and y: for primaries 1, red gives 1 -
        // (0.640 + 0.330) = 0.03.
        const float zr = 1 - (p.rx + p.ry), zg = 1 - (p.gx + p.gy), zb = 1 - (p.bx + p.by), zw = 1 - (p.wx + p.wy);
        const float denominator =
            p.wy * (p.rx * (p.gy * zb - p.by * zg) + p.gx * (p.by * zr - p.ry * zb) + p.bx * (p.ry * zg - p.gy * zr));
        // Reached with primaries not in the table; dividing would give NaN, which coefficientsof
        // would take for real weights.
        if (denominator == 0.0f) return;
        // With primaries 1 this comes to about 0.2126, and the blue weight below to about 0.0722,
        // as for matrix 1.
        kr = (p.ry * (p.wx * (p.gy * zb - p.by * zg) + p.wy * (p.bx * zg - p.gx * zb) + zw * (p.gx * p.by - p.bx * p.gy))) /
             denominator;
        kb = (p.by * (p.wx * (p.ry * zg - p.gy * zr) + p.wy * (p.gx * zr - p.rx * zg) + zw * (p.rx * p.gy - p.gx * p.ry))) /
             denominator;
        return;
    }
    switch (matrix) {
        case 1: kr = 0.2126f, kb = 0.0722f; break;
        case 4: kr = 0.30f, kb = 0.11f; break;
        case 5:
        case 6: kr = 0.299f, kb = 0.114f; break;
        case 7: kr = 0.212f, kb = 0.087f; break;
        case 9:
        case 10: kr = 0.2627f, kb = 0.0593f; break;
        default: break;
    }
}

coefficients coefficientsof(std::uint16_t matrix, std::uint16_t primaries) {
    float kr = 0, kb = 0;
    krkb(matrix, primaries, kr, kb);
    coefficients c;
    // Kr 0.299 and Kb 0.114 give 1.402, -0.344136, -0.714136 and 1.772, the defaults again. The
    // divisor kb + kr - 1 is negative there (-0.587), which gives the green terms their sign.
    if (kb != 0 || kr != 0) {
        c.rcr = 2 * (-kr + 1);
        c.gcb = 2 * kb * (-kb + 1) / (kb + kr - 1);
        c.gcr = 2 * kr * (-kr + 1) / (kb + kr - 1);
        c.bcb = 2 * (-kb + 1);
    }
    return c;
}

// Half added, then truncated toward zero, then kept in 0..most.
std::uint16_t clip(float value, std::int32_t most) {
    const long rounded = static_cast<long>(value + 0.5f);
    // Tested before the cast to unsigned, where -1 would become 65535.
    if (rounded < 0) return 0;
    if (rounded > most) return static_cast<std::uint16_t>(most);
    return static_cast<std::uint16_t>(rounded);
}

std::uint16_t clip8(int value) { return static_cast<std::uint16_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

}  // namespace


// Keeps nothing between calls, so rows can be asked for in any order. `bits` must be at least 8,
// or the shift for `offset` would be negative.
void ycbcrrow(const heifycbcr& image, std::size_t row, std::uint16_t* rgb) {
    const bool wide = image.bits > 8;
    // The chroma value that means no colour: 128 at 8 bits, 512 at 10.
    const int half = 1 << (image.bits - 1);
    const std::int32_t most = (1 << image.bits) - 1;
    const int offset = 16 << (image.bits - 8);
    const float offsetf = static_cast<float>(offset);
    const int matrix = image.hascolour ? image.matrix : 2;
    const bool full = image.hascolour ? image.fullrange : true;
    const coefficients c = image.hascolour ? coefficientsof(image.matrix, image.primaries) : coefficients{};
    // A sample stored in a plane of 8-bit samples keeps only its low byte.
    const auto pixel = [wide](unsigned value) { return static_cast<std::uint16_t>(wide ? value & 0xFFFF : value & 0xFF); };

    // With a shift of 1, rows 0 and 1 share chroma row 0. In an image 5 wide the last column, 4,
    // reads chroma column 2, so the chroma planes must be rounded up to 3 columns.
    const std::size_t cy = row >> image.chromashifty;
    for (std::size_t x = 0; x < image.width; ++x, rgb += 3) {
        const std::size_t cx = x >> image.chromashiftx;
        const int y = planesample(image.y, wide, x, row);
        const int cb = planesample(image.cb, wide, cx, cy);
        const int cr = planesample(image.cr, wide, cx, cy);
        if (matrix == 0) {
            // The planes are green, blue and red.
            if (full) {
                rgb[0] = pixel(cr), rgb[1] = pixel(y), rgb[2] = pixel(cb);
            } else {
                rgb[0] = pixel(((cr * 219 + 128) >> 8) + offset);
                rgb[1] = pixel(((y * 219 + 128) >> 8) + offset);
                rgb[2] = pixel(((cb * 219 + 128) >> 8) + offset);
            }
        } else if (matrix == 8) {
            // YCgCo, kept in 8 bits whatever the depth.
            const int g = cb - half, o = cr - half;
            rgb[0] = clip8(y - g + o), rgb[1] = clip8(y + g), rgb[2] = clip8(y - g - o);
        } else {
            float yv = static_cast<float>(y);
            float cbv = static_cast<float>(cb - half);
            float crv = static_cast<float>(cr - half);
            if (!full) {
                // Limited range stretched to full: at 8 bits, luma 16 becomes 0 and 235 becomes
                // 219 * 1.1689 = 255.99, which clip rounds to 256 and holds at 255.
                yv = (yv - offsetf) * 1.1689f;
                cbv = cbv * 1.1429f;
                crv = crv * 1.1429f;
            }
            // At 8 bits and full range with the default coefficients, Y 100, Cb 128 and Cr 178
            // give red 100 + 1.402 * 50 = 170.1, stored as 170, green 64 and blue 100.
            rgb[0] = clip(yv + c.rcr * crv, most);
            // Summed from left to right; grouping the two chroma terms first could round
            // differently and change a pixel by one.
            rgb[1] = clip(yv + c.gcb * cbv + c.gcr * crv, most);
            rgb[2] = clip(yv + c.bcb * cbv, most);
        }
    }
}

}  // namespace imagetotxtlib
