#pragma once

// Whether a zlib stream reaches its proper end. A decoder that stops once it
// has the rows it wants leaves the rest of the stream unread: a stream cut
// short after its last row, or one whose checksum is wrong, would pass.

#include <cstdint>
#include <span>

namespace imagetotxtlib {

enum class zlibending {
    complete,   // a final block and a matching Adler-32 (bytes after them are not looked at)
    cutshort,   // the data ends before the stream does (no final block, or no checksum)
    corrupt,    // invalid compressed data, or a wrong checksum
    nomemory,   // zlib's state could not be allocated
};

// Inflates `data` from its first byte to the end of its zlib stream,
// keeping nothing of what it decodes.
zlibending zlibstreamending(std::span<const std::uint8_t> data);

}  // namespace imagetotxtlib
