#include "zlibend.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace imagetotxtlib {

zlibending zlibstreamending(std::span<const std::uint8_t> data) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return zlibending::nomemory;
    std::array<Bytef, 32768> scratch;
    std::size_t given = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        // zlib counts in 32 bits: a longer strip is fed in parts.
        if (stream.avail_in == 0 && given < data.size()) {
            stream.next_in = const_cast<Bytef*>(data.data() + given);
            stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size() - given, UINT_MAX));
            given += stream.avail_in;
        }
        stream.next_out = scratch.data();
        stream.avail_out = scratch.size();
        status = inflate(&stream, Z_NO_FLUSH);
        // No progress with all input given: the stream goes on past the data.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && given == data.size() && stream.avail_out != 0))
            status = Z_BUF_ERROR;
    }
    inflateEnd(&stream);
    switch (status) {
        case Z_STREAM_END: return zlibending::complete;
        case Z_BUF_ERROR: return zlibending::cutshort;
        case Z_MEM_ERROR: return zlibending::nomemory;
        default: return zlibending::corrupt;
    }
}

}  // namespace imagetotxtlib
