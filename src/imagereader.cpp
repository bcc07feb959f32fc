/*
 * Peeks at the input's first bytes to pick a decoder, then moves the source into it; on Windows,
 * bytes with neither signature go to openwic, elsewhere they are refused.
 */
#include "imagereader.h"

#include "failure.h"

namespace imagetotxtlib {

std::unique_ptr<imagesource> openimage(bytesource input, const std::filesystem::path& filename,
                                       std::uint64_t memorylimit) {
    const auto start = input.peek(pngsignature.size());
    // Tested before emptiness, so that a failed read isn't reported as an empty file.
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (start.empty()) throw failure(filename, "empty file; a PNG or JPEG image is needed");
    if (startswith(start, pngsignature)) return openpng(std::move(input), filename, memorylimit);
    if (startswith(start, jpegsignature)) return openjpeg(std::move(input), filename, memorylimit);
#ifdef _WIN32
    return openwic(std::move(input), filename);
#else
    throw failure(filename, "not a PNG or JPEG image");
#endif
}

}  // namespace imagetotxtlib
