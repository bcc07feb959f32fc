#pragma once

// TIFF, WebP, BMP, ICO and GIF files that both builds must judge alike: each
// of a layout that converts, with the grid its known samples must give, or of
// a kind refused, with the start of its report. TIFF and WebP files come from
// libtiff's and libwebp's writers; BMP, ICO and GIF are put together byte by
// byte here.

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testimages.h"

namespace testsupport {

std::vector<testimage> tiffkinds();
// A sweep of the first directory of a few seed TIFFs (LZW and Deflate with
// horizontal differencing, uncompressed in strips of a row, tiled, planar,
// JPEG, bits stored lowest first, a big-endian BigTIFF): every entry with
// each other type, with 0, 2 and 3 values, and with 0 as its value or
// offset. Each file must be refused or give its seed's grid (in `grid`,
// from an independent decode of the intact seed), never another.
std::vector<testimage> tiffdirectorysweep();
std::vector<testimage> webpkinds();
std::vector<testimage> bmpkinds();
std::vector<testimage> icokinds();
std::vector<testimage> gifkinds();
// HEIF and AVIF: files kept in tests/data/heif, each with its independent
// decoder's grid, and kinds refused.
std::vector<testimage> heifkinds();
// A sweep over the boxes of three of those files (a HEIC grid turned a
// quarter, an AVIF with alpha, a 10-bit AVIF): each cut, lengthened,
// shortened, given sizes of 0, 1, 7 and 2^32 - 1, and renamed. Each must be
// refused or give its seed's grid, never another.
std::vector<testimage> heifboxsweep();
// JPEG XL: files kept in tests/data/jxl, each with its independent decoding's
// grid, and kinds refused.
std::vector<testimage> jxlkinds();
// A sweep over the codestream header of three of those files (lossy, 16-bit
// in the container, a recompressed JPEG) and over their container's boxes.
// Each must be refused or give its seed's grid, never another.
std::vector<testimage> jxlsweep();

// The known red values of the small images: 4 x 3 pixels, one row after another.
extern const std::vector<std::uint8_t> formatreds;

// A TIFF made by libtiff's writer, of `width` x `height` pixels.
struct tiffoptions {
    int photometric = 2;    // RGB
    int samples = 3;
    int extrasamples = 0;   // the last samples, marked as unassociated alpha
    int bits = 8;
    int sampleformat = 1;   // unsigned integers
    int compression = 1;    // none
    bool planar = false;
    int tile = 0;           // tile width and length, 0 for strips
    int rowsperstrip = 2;
    bool bigendian = false;
    bool secondpage = false;  // a second image follows, of other samples
    int predictor = 1;        // 2: horizontal differencing (LZW, Deflate)
    int fillorder = 1;        // 2: bits stored lowest first
    bool bigtiff = false;
};
// `samples`: every sample of every pixel in order (16-bit values for 16 bits).
std::string tiffbytes(int width, int height, const std::vector<std::uint16_t>& samples, const tiffoptions& options);

// A TIFF opened for writing through libtiff (`mode` as TIFFOpen takes it),
// its size and pixel layout set: `samples` samples of `bits` bits a pixel
// of `photometric`, chunky, compressed by `compression`.
using tiffhandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;
tiffhandle newtiff(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height, int photometric, int compression,
                   int samples = 3, int bits = 8, const char* mode = "w");

}  // namespace testsupport
