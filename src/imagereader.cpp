#include "imagereader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "failure.h"

namespace imagetotxtlib {

namespace {

constexpr std::array<std::uint8_t, 8> pngsignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> jpegsignature{0xFF, 0xD8, 0xFF};

bool startswith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::string bytes(std::uint64_t count) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    return count >= mib ? std::to_string(count / mib) + " MiB" : std::to_string(count) + " bytes";
}

}  // namespace

image readimage(const std::filesystem::path& filename) {
    bytesource input(filename);
    const std::uint64_t memory = physicalmemory();
    return readimage(input, filename, memory != 0 ? memory : std::numeric_limits<std::uint64_t>::max());
}

image readimage(bytesource& input, const std::filesystem::path& filename, std::uint64_t memorylimit) {
    const auto start = input.peek(pngsignature.size());
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (start.empty()) throw failure(filename, "empty file; a PNG or JPEG image is needed");
    if (startswith(start, pngsignature)) return readpng(input, filename, memorylimit);
    if (startswith(start, jpegsignature)) return readjpeg(input, filename, memorylimit);
    throw failure(filename, "not a PNG or JPEG image");
}

image newimage(const std::filesystem::path& filename, std::size_t width, std::size_t height, std::size_t channels,
               const char* layout, std::uint64_t memorylimit) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    if (channels != 0 && width != 0 && (width > most / channels || height > most / (width * channels)))
        throw failure(filename, "image too large to hold in memory (" + size + ")");
    const std::size_t needed = width * height * channels;
    if (needed > memorylimit)
        throw failure(filename, "image too large: its " + size + " need " + bytes(needed) +
                                    ", more than the " + bytes(memorylimit) + " of memory this machine has");
    image result;
    result.width = width;
    result.height = height;
    result.channels = channels;
    result.layout = layout;
    result.pixels = pixelmemory(needed);
    if (needed != 0 && result.pixels.data() == nullptr)
        throw failure(filename, "not enough memory for the decoded image (" + size + ", " + bytes(needed) + ")");
    return result;
}

}  // namespace imagetotxtlib
