// GIF: every GIF is indexed-colour (a palette index per pixel), so none is
// converted. Its header is read only to tell a GIF from a file cut short.

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

std::unique_ptr<imagesource> opengif(bytesource input, const std::filesystem::path& filename) {
    // Signature, version, screen width and height, flags, background, aspect.
    constexpr std::size_t headersize = 13;
    const auto header = input.peek(headersize);
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (header.size() < headersize) throw failure(filename, "damaged GIF data: the file ends inside its header");
    refuselayout(filename, "indexed-colour", 1);
}

}  // namespace imagetotxtlib
