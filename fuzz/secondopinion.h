#pragma once

// A second, independent opinion on a PNG for the differential fuzz target:
// libspng's, with every check it offers, together with the rules of the
// format that libspng leaves unchecked, checked here from the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace secondopinion {

// The samples of an accepted image, in the reader's terms: the image's own
// channels, 8 bits each, 16-bit samples scaled with rounding, sub-byte grey
// levels stretched to 0-255 and palette indices left as they are.
struct decoded {
    std::size_t width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> samples;
    bool operator==(const decoded&) const = default;
};

// Why the reader and libspng may rightly disagree on a file: each a reasoned
// difference, not a fault.
enum class difference {
    none,
    // The reader refuses images whose pixels exceed its memory limit, which
    // libspng is not given: such a file is not compared.
    overmemorylimit,
    // Ancillary chunks play no part in the grid, so the reader skips them
    // unread, judging only their checksums; libspng keeps them, within limits
    // on their number and size: a file over those limits is not compared.
    ancillarycache,
    // libspng accepted a file that breaks a rule of the format it does not
    // check, and which the reader (libpng) does: damage after the last row (a
    // wrong zlib checksum, data beyond what the rows need or after the
    // stream's end, a file that ends inside its IEND chunk), a second or
    // misplaced PLTE, a malformed tRNS (libspng quietly drops a faulty
    // ancillary chunk), a chunk type that is not four letters. When the
    // reader refuses such a file, it is right.
    uncheckedrule,
};

struct opinion {
    std::optional<decoded> image;  // when libspng accepts the file
    std::string refusal;           // libspng's words when it refuses
    difference excuse = difference::none;
};

opinion of(const std::uint8_t* data, std::size_t size, std::uint64_t memorylimit);

}  // namespace secondopinion
