#pragma once

// The image reader: the one way from an input file to decoded pixels. The
// format is told by the file's first bytes, never by its name.

#include <cstddef>
#include <filesystem>

#include "bytesource.h"
#include "image.h"

namespace imagetotxtlib {

// Decodes the whole image in `filename`, in its own channel layout with 8-bit
// values. Throws imagetotxtlib::failure naming the file when it can't be read,
// is in no format known here, or holds damaged data.
image readimage(const std::filesystem::path& filename);

// The format readers behind readimage, each handed the input from its first byte.
image readpng(bytesource& input, const std::filesystem::path& filename);
image readjpeg(bytesource& input, const std::filesystem::path& filename);

// An image of the given size with room for its pixels. Fails with a clear
// report when that room can't be had, before the decoder does any work.
image newimage(const std::filesystem::path& filename, std::size_t width, std::size_t height, std::size_t channels,
               const char* layout);

}  // namespace imagetotxtlib
