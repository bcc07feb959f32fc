// What the image readers of both platforms share: opening by file name,
// sizes and limits, and the whole image in memory (what an interlaced PNG
// needs, and what callers that want all the pixels at once get).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "failure.h"
#include "imagereader.h"
#include "platform.h"

namespace imagetotxtlib {

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

std::string bytes(std::uint64_t count) {
    return count >= mib ? std::to_string(count / mib) + " MiB" : std::to_string(count) + " bytes";
}

// A size of at least a MiB in tenths of one, rounded up or down.
std::string tenthsofmib(std::uint64_t count, bool roundup) {
    const std::uint64_t rest = count % mib;
    const std::uint64_t tenths = count / mib * 10 + rest * 10 / mib + (roundup && rest * 10 % mib != 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::string sizeof_(const imageheader& header) {
    return std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels";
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

void checkmemory(const std::filesystem::path& filename, const imageheader& header, const memorybudget& memorylimit) {
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    const std::size_t rowbytes = header.rowbytes();
    if (header.channels != 0 && header.width != 0 &&
        (header.width > most / header.channels || header.height > most / rowbytes))
        throw failure(filename, "image too large to hold in memory (" + sizeof_(header) + ")");
    checkheld(filename, "its " + sizeof_(header) + " need", rowbytes * header.height, memorylimit);
}

std::string budgettext(const memorybudget& memorylimit) {
    return "the " + bytes(memorylimit.bytes) + " " + memorylimit.limit;
}

void checkheld(const std::filesystem::path& filename, const std::string& what, std::uint64_t needed,
               const memorybudget& memorylimit) {
    if (needed <= memorylimit.bytes) return;
    std::string need = bytes(needed), limit = bytes(memorylimit.bytes);
    // Whole MiB rounded down can make a need read as the smaller limit it
    // passes: then both in tenths, the need rounded up and the limit down,
    // which always tells them apart.
    if (need == limit) need = tenthsofmib(needed, true), limit = tenthsofmib(memorylimit.bytes, false);
    throw failure(filename, "image too large: " + what + " " + need + ", more than the " + limit + " " + memorylimit.limit);
}

std::vector<std::uint8_t> readwhole(bytesource& input, const std::filesystem::path& filename, const memorybudget& memorylimit) {
    const std::uint64_t length = input.length();
    checkheld(filename, "its file of " + std::to_string(length) + " bytes needs", length, memorylimit);
    std::vector<std::uint8_t> file(static_cast<std::size_t>(length));
    const std::size_t got = input.read(file.data(), file.size());
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (got != file.size()) throw failure(filename, "the file grew shorter while it was read");
    return file;
}

void refuselayout(const std::filesystem::path& filename, const char* layout, std::size_t channels) {
    throw failure(filename, std::string(layout) + " image (" + std::to_string(channels) + " channel" +
                                (channels == 1 ? "" : "s") +
                                " per pixel); a colour image with at least 3 channels is needed");
}

void checkcolour(const std::filesystem::path& filename, const imageheader& header) {
    if (header.width == 0 || header.height == 0 || header.channels >= 3) return;
    refuselayout(filename, header.layout, header.channels);
}

image newimage(const std::filesystem::path& filename, const imageheader& header, const memorybudget& memorylimit) {
    checkmemory(filename, header, memorylimit);
    const std::size_t needed = header.rowbytes() * header.height;
    image result;
    result.width = header.width;
    result.height = header.height;
    result.channels = header.channels;
    result.layout = header.layout;
    result.pixels = pixelmemory(needed);
    if (needed != 0 && result.pixels.data() == nullptr)
        throw failure(filename, "not enough memory for the decoded image (" + sizeof_(header) + ", " + bytes(needed) + ")");
    return result;
}

std::unique_ptr<imagesource> openimage(const std::filesystem::path& filename) {
    return openimage(bytesource(filename), filename, availablememory());
}

image readimage(const std::filesystem::path& filename) {
    return readimage(bytesource(filename), filename, availablememory());
}

image readimage(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit) {
    const std::unique_ptr<imagesource> source = openimage(std::move(input), filename, memorylimit);
    image result = newimage(filename, source->header(), memorylimit);
    // A few rows at a time, an odd count that crosses the decoders' own blocks
    // of 8 and 16 rows, as a streaming caller's bands do.
    constexpr std::size_t band = 3;
    const std::size_t rowbytes = source->header().rowbytes();
    for (std::size_t row = 0; row < result.height; row += band)
        source->readrows(result.pixels.data() + row * rowbytes, std::min(band, result.height - row));
    source->finish();
    return result;
}

}  // namespace imagetotxtlib
