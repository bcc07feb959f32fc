#include "imagereader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "failure.h"

namespace imagetotxtlib {

namespace {

constexpr std::array<std::uint8_t, 8> pngsignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> jpegsignature{0xFF, 0xD8, 0xFF};

bool startswith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

}  // namespace

image readimage(const std::filesystem::path& filename) {
    bytesource input(filename);
    return readimage(input, filename, physicalmemory());
}

image readimage(bytesource& input, const std::filesystem::path& filename, std::uint64_t memorylimit) {
    const auto start = input.peek(pngsignature.size());
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (start.empty()) throw failure(filename, "empty file; a PNG or JPEG image is needed");
    if (startswith(start, pngsignature)) return readpng(input, filename, memorylimit);
    if (startswith(start, jpegsignature)) return readjpeg(input, filename, memorylimit);
    throw failure(filename, "not a PNG or JPEG image");
}

}  // namespace imagetotxtlib
