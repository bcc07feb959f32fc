#include "imagereader.h"

#include "failure.h"

namespace imagetotxtlib {

bool iswebp(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 12 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") &&
           std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP");
}

bool isico(std::span<const std::uint8_t> bytes, std::uint64_t length) {
    if (bytes.size() < 6 || bytes[0] != 0 || bytes[1] != 0 || (bytes[2] != 1 && bytes[2] != 2) || bytes[3] != 0) return false;
    // An uncompressed truecolour TGA without an ID or a colour map starts
    // as a cursor directory of no entries does (0, 0, 2, 0, 0, 0) and has an
    // 18-byte header: such a start is a cursor directory only when the file
    // is too short to be a TGA. An icon's start is no valid TGA's.
    constexpr std::uint64_t tgaheader = 18;
    return bytes[2] == 1 || bytes[4] != 0 || bytes[5] != 0 || length < tgaheader;
}

std::unique_ptr<imagesource> openimage(bytesource input, const std::filesystem::path& filename,
                                       const memorybudget& memorylimit) {
    const auto start = input.peek(16);
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (start.empty()) throw failure(filename, "empty file; an image is needed");
    const auto startsanyof = [&](const auto& signatures) {
        return std::any_of(std::begin(signatures), std::end(signatures),
                           [&](const auto& signature) { return startswith(start, signature); });
    };
    if (startswith(start, pngsignature)) return openpng(std::move(input), filename, memorylimit);
    if (startswith(start, jpegsignature)) return openjpeg(std::move(input), filename, memorylimit);
    if (startsanyof(tiffsignatures)) return opentiff(std::move(input), filename, memorylimit);
    if (iswebp(start)) return openwebp(std::move(input), filename, memorylimit);
    if (startswith(start, bmpsignature)) return openbmp(std::move(input), filename, memorylimit);
    if (isico(start, input.length())) return openico(std::move(input), filename, memorylimit);
    if (startsanyof(gifsignatures)) return opengif(std::move(input), filename);
    if (isjxl(start)) return openjxl(std::move(input), filename, memorylimit);
    // An ISO media file: its brands, in its ftyp box (of up to a few hundred bytes), tell HEIF and AVIF.
    if (start.size() >= 8 && std::equal(start.begin() + 4, start.begin() + 8, "ftyp")) {
        const auto ftyp = input.peek(4096);
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        if (const char* format = heifformat(ftyp)) return openheif(std::move(input), filename, memorylimit, format);
    }
    return openother(std::move(input), filename, memorylimit, otherformatname(start));
}

}  // namespace imagetotxtlib
