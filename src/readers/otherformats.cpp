// Formats told by their first bytes but read by none of the readers here.
// Windows hands them to the system's own codecs (WIC), which may have one
// installed; elsewhere they are refused by name, so that a user learns what
// the file is, not only what it is not.

#include <cstring>
#include <string>

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

bool at(std::span<const std::uint8_t> bytes, std::size_t offset, const char* text, std::size_t size) {
    return bytes.size() >= offset + size && std::memcmp(bytes.data() + offset, text, size) == 0;
}

}  // namespace

const char* otherformatname(std::span<const std::uint8_t> start) {
    if (at(start, 0, "\0\0\0\x0CjP  \r\n\x87\n", 12) || at(start, 0, "\xFF\x4F\xFF\x51", 4)) return "a JPEG 2000 image";
    if (at(start, 0, "II\xBC", 3)) return "a JPEG XR image";
    if (at(start, 0, "DDS ", 4)) return "a DDS texture";
    if (at(start, 0, "8BPS", 4)) return "a Photoshop (PSD) image";
    if (at(start, 0, "qoif", 4)) return "a QOI image";
    if (at(start, 0, "v/1\x01", 4)) return "an OpenEXR image";
    return nullptr;
}

std::unique_ptr<imagesource> openother([[maybe_unused]] bytesource input, const std::filesystem::path& filename,
                                       [[maybe_unused]] const memorybudget& memorylimit,
                                       [[maybe_unused]] const char* name) {
#ifdef _WIN32
    return openwic(std::move(input), filename, memorylimit);
#else
    const std::string formats = "a format not read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)";
    if (name == nullptr) throw failure(filename, "not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)");
    throw failure(filename, std::string(name) + ", " + formats);
#endif
}

}  // namespace imagetotxtlib
