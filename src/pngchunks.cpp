// The checks are libpng's as the Linux reader configures it: checksums on
// every chunk, benign errors as errors, chunks held whole at most
// pngchunklimit long, every ancillary chunk but tRNS skipped unread; and
// IHDR first, which both readers demand. The reports are libpng's too, so
// that a file is called damaged for the same reason on both platforms.

#include "pngchunks.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <string>

#include "failure.h"

#ifdef _WIN32
// ntdll's CRC-32, the one of PNG and zlib; Wine has it too.
extern "C" DWORD NTAPI RtlComputeCrc32(DWORD initial, const BYTE* data, INT length);
#endif

namespace imagetotxtlib {

namespace {

// Carries `crc` on over at most 1 GiB more.
std::uint32_t continuecrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#ifdef _WIN32
    // The cast to a signed INT is sound because crc32of() passes at most 2^30 bytes at a time.
    return ::RtlComputeCrc32(crc, data, static_cast<INT>(size));
#else
    return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
#endif
}

constexpr std::uint32_t most31 = 0x7FFFFFFF;

// Packs the four letters first byte highest, the order bigendian() gives, so that a type read from
// the file compares as one integer: "IHDR" is 0x49484452. The casts to uint8_t keep a signed char
// from spreading its sign bit.
constexpr std::uint32_t typeof(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}
constexpr std::uint32_t IHDR = typeof("IHDR"), PLTE = typeof("PLTE"), IDAT = typeof("IDAT"), IEND = typeof("IEND"),
                        tRNS = typeof("tRNS");

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// in an int. The bytes 00 00 00 0D give 13.
std::uint32_t bigendian(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

bool letter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// libpng's way of naming a chunk in a report: letters as they are, other bytes in hex.
std::string chunkname(std::uint32_t type) {
    // A type whose last byte is 0x31 comes out as "IHD[31]".
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (type >> shift) & 0xFF;
        if (letter(c))
            name += static_cast<char>(c);
        else
            name += {'[', digits[c >> 4], digits[c & 15], ']'};
    }
    return name;
}

// What libpng allows an IDAT chunk beyond pngchunklimit: about what the whole
// image takes uncompressed, with zlib's overhead.
std::uint64_t imagedatalimit(const pngheader& header) {
    // The bytes of one row with its filter byte, computed in 64 bits. A 1000x1000 truecolour image
    // of depth 8 has 3001 per row, 3001000 in all, and a limit of 3006011 once the overhead is
    // added. With the header still all zero the result is 11, so next() falls back on
    // pngchunklimit.
    std::uint64_t rowfactor = std::uint64_t{header.width} * pnglayoutof(header.colourtype).channels *
                                  (header.depth > 8 ? 2 : 1) +
                              1 + (header.interlaced ? 6 : 0);
    // The division tests for a product past 32 bits before multiplying.
    std::uint64_t limit = header.height > 0xFFFFFFFFu / rowfactor ? most31 : header.height * rowfactor;
    rowfactor = std::min<std::uint64_t>(rowfactor, 32566);
    limit += 6 + 5 * (limit / rowfactor + 1);
    return std::min<std::uint64_t>(limit, most31);
}

bool validheader(const pngheader& h, std::uint8_t compression, std::uint8_t filter, std::uint8_t interlace) {
    const unsigned depth = h.depth, type = h.colourtype;
    if (h.width == 0 || h.height == 0) return false;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
    if (type == 1 || type == 5 || type > 6) return false;
    // Palette indices take at most 8 bits; colour and alpha layouts need 8 or 16. Greyscale, type
    // 0, may have any of the five depths.
    if ((type == 3 && depth > 8) || ((type == 2 || type == 4 || type == 6) && depth < 8)) return false;
    return compression == 0 && filter == 0 && interlace <= 1;
}

}  // namespace

std::uint32_t crc32of(std::span<const std::uint8_t> bytes) {
    // Starting from 0, each piece carries on from the last result, so the split does not change
    // the checksum. Empty input gives 0.
    std::uint32_t crc = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
        crc = continuecrc(crc, bytes.data() + done, piece);
        done += piece;
    }
    return crc;
}

void checkfirstchunk(std::span<const std::uint8_t> start, const std::filesystem::path& filename) {
    if (start.size() < 16) return;
    // The type follows the 8-byte signature and the 4-byte length.
    const std::uint32_t type = bigendian(&start[12]);
    if (type != IHDR) throw failure(filename, "damaged PNG data: " + chunkname(type) + ": missing IHDR");
}

pngchunks::pngchunks(std::span<const std::uint8_t> bytes, const std::filesystem::path& name)
    : file(bytes), filename(name) {}

// Never returns, so the callers need no else after a check. With `current` the report names the
// chunk, as in "damaged PNG data: PLTE: CRC error".
void pngchunks::damaged(const char* message, const chunk* current) const {
    std::string cause = "damaged PNG data: ";
    if (current != nullptr) cause += chunkname(current->type) + ": ";
    throw failure(filename, cause + message);
}

// Reads a chunk's length and type and leaves `at` on its data, which stays unread and unchecked.
// The caller must then pass the chunk to wholeandsound(), which moves past it, or step back.
pngchunks::chunk pngchunks::next() {
    if (file.size() - at < 8) damaged("the file ends before the image does");
    chunk current{bigendian(&file[at]), bigendian(&file[at + 4]), {}};
    if (current.length > most31) damaged("PNG unsigned integer out of range");
    for (int shift = 0; shift < 32; shift += 8)
        if (!letter((current.type >> shift) & 0xFF)) damaged("invalid chunk type", &current);
    std::uint64_t limit = pngchunklimit;
    // The IDAT limit depends on the header fields, so a large image may have one chunk longer than
    // pngchunklimit.
    if (current.type == IDAT) limit = std::max(limit, imagedatalimit(ihdr));
    if (current.length > limit) damaged("chunk data is too large", &current);
    at += 8;
    return current;
}

// Must directly follow next(): it takes `at` to be the start of the data. On return `at` is at the
// next chunk's length.
void pngchunks::wholeandsound(chunk& current) {
    // The sum is taken in 64 bits, and the 4 is for the checksum stored after the data.
    if (file.size() - at < std::uint64_t{current.length} + 4) damaged("the file ends before the image does");
    const std::uint32_t stored = bigendian(&file[at + current.length]);
    // The checksum covers the type as well as the data, hence the start 4 bytes back; the length
    // is not part of it.
    if (crc32of(file.subspan(at - 4, std::size_t{current.length} + 4)) != stored) damaged("CRC error", &current);
    current.data = file.subspan(at, current.length);
    at += std::size_t{current.length} + 4;
}

void pngchunks::header(chunk& current) {
    if (haveheader) damaged("out of place", &current);
    // Settles that bytes 0 to 12 exist before the fields below are read.
    if (current.length != 13) damaged("invalid", &current);
    haveheader = true;
    wholeandsound(current);
    const std::uint8_t* data = current.data.data();
    ihdr.width = bigendian(data);
    ihdr.height = bigendian(data + 4);
    if (ihdr.width > most31 || ihdr.height > most31) damaged("PNG unsigned integer out of range");
    ihdr.depth = data[8];
    ihdr.colourtype = data[9];
    ihdr.interlaced = data[12] != 0;
    if (!validheader(ihdr, data[10], data[11], data[12])) damaged("Invalid IHDR data");
}

void pngchunks::palette(chunk& current) {
    if (!haveheader) damaged("missing IHDR", &current);
    if (havepalette) damaged("duplicate", &current);
    wholeandsound(current);
    if (haveimagedata) damaged("out of place", &current);
    havepalette = true;
    // Bit 2 is set in colour types 2, 3 and 6, the ones that may carry a palette.
    if ((ihdr.colourtype & 2) == 0) damaged("ignored in grayscale PNG", &current);
    if (current.length > 3 * 256 || current.length % 3 != 0) damaged("invalid", &current);
    // Entries beyond what the depth can index don't count: at depth 4, a chunk of 60 bytes holds
    // 20 entries, but palettesize becomes 16. transparency() measures tRNS against this figure.
    palettesize = std::min(current.length / 3, ihdr.colourtype == 3 ? 1u << ihdr.depth : 256u);
    if (palettesize == 0) damaged("Invalid palette");
    // Reached only for truecolour, as an indexed image's tRNS is refused before its palette.
    if (havetransparency) damaged("tRNS must be after", &current);
}

void pngchunks::transparency(chunk& current) {
    if (!haveheader) damaged("missing IHDR", &current);
    wholeandsound(current);
    if (haveimagedata) damaged("out of place", &current);
    if (havetransparency) damaged("duplicate", &current);
    // Greyscale has one 2-byte sample, truecolour three; an indexed image has one byte per palette
    // entry and may leave out the last ones, but not all.
    switch (ihdr.colourtype) {
        case 0:
            if (current.length != 2) damaged("invalid", &current);
            break;
        case 2:
            if (current.length != 6) damaged("invalid", &current);
            break;
        case 3:
            if (!havepalette) damaged("out of place", &current);
            if (current.length == 0 || current.length > palettesize) damaged("invalid", &current);
            break;
        default: damaged("invalid with alpha channel", &current);
    }
    havetransparency = true;
}

// Skipped unread but for its checksum; a critical one means the file can't be read.
void pngchunks::ancillary(chunk& current) {
    wholeandsound(current);
    // This is the lower-case bit of the type's first letter: clear in "IDAT", set in "tRNS". The
    // checksum comes first, so a corrupted type is reported as a CRC error.
    if ((current.type & 0x20000000u) == 0) damaged("unhandled critical chunk", &current);
}

// Callers deal with IDAT and IEND themselves; here either would end up in ancillary() and be
// refused as an unhandled critical chunk.
void pngchunks::beside(chunk& current) {
    if (current.type == IHDR)
        header(current);
    else if (current.type == PLTE)
        palette(current);
    else if (current.type == tRNS)
        transparency(current);
    else
        ancillary(current);
}

const pngheader& pngchunks::readheader() {
    checkfirstchunk(file, filename);
    for (;;) {
        chunk current = next();
        if (current.type == IDAT) {
            if (!haveheader) damaged("Missing IHDR before IDAT", &current);
            if (ihdr.colourtype == 3 && !havepalette) damaged("Missing PLTE before IDAT", &current);
            // From here on palette() and transparency() refuse their chunks as out of place.
            haveimagedata = true;
            at -= 8;  // readrest() starts with this chunk
            return ihdr;
        }
        if (current.type == IEND) damaged("out of place", &current);  // no image data yet
        beside(current);
    }
}

// Needs readheader() to have returned first, which leaves `at` on the first IDAT.
void pngchunks::readrest() {
    // The image data: one or more IDAT chunks in a row.
    chunk current = next();
    while (current.type == IDAT) {
        wholeandsound(current);
        current = next();
    }
    // Starts with the chunk that ended the IDAT run, already fetched, so next() is called only
    // between rounds.
    for (;; current = next()) {
        if (current.type == IEND) {
            wholeandsound(current);
            if (current.length != 0) damaged("invalid", &current);
            return;  // whatever follows is not read
        }
        // Another chunk has come in between, and image data must be consecutive.
        if (current.type == IDAT) damaged("..Too many IDATs found", &current);
        beside(current);
    }
}

}  // namespace imagetotxtlib
