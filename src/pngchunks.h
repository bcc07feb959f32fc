#pragma once

// What both platforms' PNG readers share: the file's own channel layout, the
// limits this program sets, and, for a decoder that is lenient about damage,
// a check of the chunk structure that refuses what libpng refuses on reading,
// with libpng's words.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace imagetotxtlib {

// The largest chunk held whole, and so the largest chunk accepted at all
// (image data apart, which may be as long as the image needs).
constexpr std::uint32_t pngchunklimit = std::uint32_t{1} << 20;
// The widest and highest image read: libpng's own default limit.
constexpr std::uint32_t pngmostpixels = 1000000;

// A colour type's channel layout, as the decoded image has it.
struct pnglayout {
    const char* name;  // "truecolour", "greyscale", ...
    unsigned channels;
};
inline pnglayout pnglayoutof(std::uint8_t colourtype) {
    switch (colourtype) {
        case 0: return {"greyscale", 1};
        case 2: return {"truecolour", 3};
        case 3: return {"indexed-colour", 1};
        case 4: return {"greyscale with alpha", 2};
        default: return {"truecolour with alpha", 4};
    }
}

// The chunk after the signature must be IHDR, as the format demands; libpng
// would skip ancillary chunks that come first, which other decoders refuse.
// `start` is the file's first bytes; fewer than 16 pass, for the decoder to
// find the file cut short.
void checkfirstchunk(std::span<const std::uint8_t> start, const std::filesystem::path& filename);

struct pngheader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t depth;
    std::uint8_t colourtype;
    bool interlaced;
};

// Walks the chunks of a whole PNG file in memory, signature included, and
// throws imagetotxtlib::failure ("damaged PNG data: ...") at the first fault:
// a file cut short, a bad length, chunk type or checksum, a malformed or
// misplaced IHDR, PLTE, tRNS, IDAT or IEND, an unknown critical chunk. The
// zlib data inside IDAT is not looked into: a decoder must judge it.
class pngchunks {
public:
    pngchunks(std::span<const std::uint8_t> file, const std::filesystem::path& filename);

    // Reads up to the image data; gives the header.
    const pngheader& readheader();
    // Reads the image data's chunks and the rest, up to and including IEND.
    void readrest();

private:
    struct chunk {
        std::uint32_t length;
        std::uint32_t type;
        std::span<const std::uint8_t> data;  // whole, once checked
    };
    chunk next();
    void wholeandsound(chunk& current);
    [[noreturn]] void damaged(const char* message, const chunk* current = nullptr) const;
    void header(chunk& current);
    void palette(chunk& current);
    void transparency(chunk& current);
    void ancillary(chunk& current);
    // Any chunk but IDAT and IEND, before or after the image data.
    void beside(chunk& current);

    std::span<const std::uint8_t> file;
    std::filesystem::path filename;
    std::size_t at = 8;
    pngheader ihdr{};
    unsigned palettesize = 0;
    bool haveheader = false, havepalette = false, havetransparency = false;
    bool haveimagedata = false;
};

// The CRC-32 of PNG and zlib, by the platform's own implementation.
std::uint32_t crc32of(std::span<const std::uint8_t> bytes);

}  // namespace imagetotxtlib
