// ICO and CUR: a directory of images, of which the first is read, as the
// system's own codecs take the first frame. An entry holds a PNG, read by
// the PNG reader with every rule it has, or a bitmap, read by the BMP reader.

#include <string>

#include "failure.h"
#include "imagereader.h"
#include "littleendian.h"

namespace imagetotxtlib {

std::unique_ptr<imagesource> openico(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit) {
    const auto damaged = [&](const std::string& what) { return failure(filename, "damaged ICO data: " + what); };
    // The directory: reserved, type and count, then 16 bytes an entry.
    constexpr std::size_t entrysize = 16;
    const auto start = input.peek(6);
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (start.size() < 6) throw damaged("the file ends inside its directory");
    const std::uint64_t count = uint16at(start, 4);
    if (count == 0) throw damaged("a directory of no images");
    const std::uint64_t directorysize = 6 + entrysize * count;
    if (input.length() < directorysize) throw damaged("the file ends inside its directory");
    const auto first = input.peek(6 + entrysize);
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (first.size() < 6 + entrysize) throw damaged("the file ends inside its directory");
    const std::uint64_t size = uint32at(first, 6 + 8);
    const std::uint64_t offset = uint32at(first, 6 + 12);
    if (size == 0) throw damaged("the first image is empty");
    if (offset < directorysize)
        throw damaged("the first image starts at offset " + std::to_string(offset) + ", inside the directory of " +
                      std::to_string(directorysize) + " bytes");
    if (offset > input.length() || size > input.length() - offset)
        throw damaged("the first image (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                      ") lies outside the file of " + std::to_string(input.length()) + " bytes");
    input.restrict(offset + size);
    if (!input.seek(offset)) throw failure(filename, systemcause(input.error()));
    if (startswith(input.peek(pngsignature.size()), pngsignature)) return openpng(std::move(input), filename, memorylimit);
    return openicondib(std::move(input), filename, memorylimit);
}

}  // namespace imagetotxtlib
