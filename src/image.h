#pragma once

#include <cstddef>

#include "platform.h"

namespace imagetotxtlib {

// A decoded image: width x height pixels in row-major order, top row first,
// each pixel `channels` 8-bit values in the image's own channel layout.
struct image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    // The channel layout in words, for reports: "truecolour", "greyscale", ...
    const char* layout = "";
    pixelmemory pixels;
};

}  // namespace imagetotxtlib
