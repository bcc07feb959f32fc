#include "imagereader.h"

#include "failure.h"

namespace imagetotxtlib {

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
