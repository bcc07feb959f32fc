#pragma once

// The image reader: the one way from an input file to decoded pixels. The
// format is told by the file's first bytes, never by its name.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "bytesource.h"
#include "image.h"

namespace imagetotxtlib {

// The first bytes by which each format is told.
constexpr std::array<std::uint8_t, 8> pngsignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> jpegsignature{0xFF, 0xD8, 0xFF};

inline bool startswith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// Decodes the whole image in `filename`, in its own channel layout with 8-bit
// values. Throws imagetotxtlib::failure naming the file when it can't be read,
// is in no format known here, holds damaged data, or needs more memory than
// the machine has.
image readimage(const std::filesystem::path& filename);

// The same for input from any source, named `filename` in reports. The
// decoded pixels and the decoder's own working memory may take at most
// `memorylimit` bytes together.
image readimage(bytesource& input, const std::filesystem::path& filename, std::uint64_t memorylimit);

// The format readers behind readimage, each handed the input from its first byte.
image readpng(bytesource& input, const std::filesystem::path& filename, std::uint64_t memorylimit);
image readjpeg(bytesource& input, const std::filesystem::path& filename, std::uint64_t memorylimit);

// The widest and highest JPEG read: libjpeg's limit, kept on every platform.
constexpr std::uint32_t jpegmostpixels = 65500;

// Refuses, as too large for this program, an image wider or higher than
// `most` pixels: a decoder's own limit, below what the format allows.
void checksize(const std::filesystem::path& filename, std::uint64_t width, std::uint64_t height, std::uint64_t most);

// An image of the given size with room for its pixels. Fails with a clear
// report when that room can't be had, before the decoder does any work.
image newimage(const std::filesystem::path& filename, std::size_t width, std::size_t height, std::size_t channels,
               const char* layout, std::uint64_t memorylimit);

}  // namespace imagetotxtlib
