/*
 * Turns an image's dimensions into allocated pixel memory, or throws a failure naming the file
 * when they pass a decoder's limit, overflow, exceed the memory limit or can't be allocated.
 */
#include <cstdint>
#include <limits>
#include <string>

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

// Whole MiB, rounded down: 1572864 gives "1 MiB", 1048575 stays in bytes.
std::string bytes(std::uint64_t count) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    return count >= mib ? std::to_string(count / mib) + " MiB" : std::to_string(count) + " bytes";
}

}  // namespace

void checksize(const std::filesystem::path& filename, std::uint64_t width, std::uint64_t height, std::uint64_t most) {
    const auto refuse = [&](std::uint64_t size, const char* dimension) {
        throw failure(filename, "image too large: " + std::to_string(size) + " pixels " + dimension + "; at most " +
                                    std::to_string(most) + " are supported");
    };
    if (width > most) refuse(width, "wide");
    if (height > most) refuse(height, "high");
}

image newimage(const std::filesystem::path& filename, std::size_t width, std::size_t height, std::size_t channels,
               const char* layout, std::uint64_t memorylimit) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    // Divides so that the test itself can't wrap; zero factors are kept out of the divisors. With
    // a 32-bit size_t, 40000x40000 at 3 channels is refused: 4294967295 / 120000 is 35791, below
    // the height.
    if (channels != 0 && width != 0 && (width > most / channels || height > most / (width * channels)))
        throw failure(filename, "image too large to hold in memory (" + size + ")");
    const std::size_t needed = width * height * channels;
    // A need equal to the limit passes. readjpeg subtracts the pixels from the limit afterwards,
    // which can't wrap thanks to this check.
    if (needed > memorylimit)
        throw failure(filename, "image too large: its " + size + " need " + bytes(needed) +
                                    ", more than the " + bytes(memorylimit) + " of memory this machine has");
    image result;
    result.width = width;
    result.height = height;
    result.channels = channels;
    result.layout = layout;
    result.pixels = pixelmemory(needed);
    // The pixelmemory constructor is noexcept and signals failure by null data; an image of zero
    // bytes is let through.
    if (needed != 0 && result.pixels.data() == nullptr)
        throw failure(filename, "not enough memory for the decoded image (" + size + ", " + bytes(needed) + ")");
    return result;
}

}  // namespace imagetotxtlib
