#pragma once

// Decoding and writing side by side: the image's rows travel in bands from
// the decoder to the writer.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imagereader.h"

namespace imagetotxtlib {

// Takes `rows` rows of pixels, back to back, in the source's layout.
using bandwriter = std::function<void(const std::uint8_t* pixels, std::size_t rows)>;

// Called on the writing thread while it waits for the decoder.
using waitreport = std::function<void()>;

// The most memory the bands between the two threads take, for an image of
// this shape.
std::uint64_t bandmemory(const imageheader& header);

// Hands all of `source`'s rows to `write` in bands, in order, on the calling
// thread, then finishes the source. Where the machine has a second core, the
// rows are decoded on a thread of their own, at most a few bands ahead of the
// writing; memory stays a few bands whatever the image's size. The first
// failure on either side stops both and is the one thrown here, after the
// decoding thread has ended. While no band is ready, `waiting` (if any) is
// called ten times a second, for as long as the decoder takes; with one
// thread doing both, never.
void streamrows(imagesource& source, const bandwriter& write, const waitreport& waiting = nullptr);

}  // namespace imagetotxtlib
