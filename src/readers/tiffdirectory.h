#pragma once

// The first image directory of a TIFF as the file stores it. While libtiff
// reads a directory it repairs or drops entries it finds wrong (a strip
// table it recomputes, a Predictor of the wrong type it ignores) with a
// warning only, and then decodes pixels the file never held. The entries
// that decide the pixels are read here first, by the types and counts the
// format allows, every byte from the file, so that what libtiff makes of
// them can be held to what the file says.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bytesource.h"

namespace imagetotxtlib {

// The entries that decide pixels, by tag number.
enum tifftag : std::uint16_t {
    imagewidthtag = 256,
    imagelengthtag = 257,
    bitspersampletag = 258,
    compressiontag = 259,
    photometrictag = 262,
    fillordertag = 266,
    stripoffsetstag = 273,
    samplesperpixeltag = 277,
    rowsperstriptag = 278,
    stripbytecountstag = 279,
    planarconfigtag = 284,
    predictortag = 317,
    tilewidthtag = 322,
    tilelengthtag = 323,
    tileoffsetstag = 324,
    tilebytecountstag = 325,
    extrasamplestag = 338,
    sampleformattag = 339,
    ycbcrsubsamplingtag = 530,
};

// The name of a tag, as the format names it, for reports.
const char* tifftagname(std::uint16_t tag);

// Where one entry's values are: `count` values of `type`, from `offset` in
// the file (inside the entry itself where they fit), all within the file.
struct tiffvalues {
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t offset = 0;
};

class storedtiffdirectory {
public:
    // Reads the header and the first directory of the TIFF in `input`,
    // judging every entry that decides pixels: a type the format allows for
    // it, the count it needs, its values within the file. Throws
    // imagetotxtlib::failure, naming `filename` and the entry, for damage.
    storedtiffdirectory(bytesource& input, const std::filesystem::path& filename);

    std::uint64_t entries() const { return entrycount; }
    // The bytes of every entry's values, of every tag (libtiff reads and
    // keeps them all, an XMP packet or a colour profile among them), and of
    // the largest one's, which libtiff holds twice for a moment as it reads it.
    std::uint64_t valuebytes() const { return allvalues; }
    std::uint64_t largestvalues() const { return largest; }
    // A camera's raw image (DNG): judged no further.
    bool dng() const { return hasdng; }
    bool has(std::uint16_t tag) const { return find(tag) != nullptr; }
    // The value of a one-value entry, or the one value all samples share;
    // the format's default where the file has no such entry.
    std::uint64_t value(std::uint16_t tag) const;
    // ExtraSamples' and YCbCrSubsampling's values, as stored.
    const std::vector<std::uint64_t>& extrasamples() const { return extras; }
    const std::vector<std::uint64_t>& subsampling() const { return sampling; }

    bool tiled() const { return istiled; }
    // Strips (or tiles) in all: as many per plane as the image needs, times
    // the samples of a planar image.
    std::uint64_t striles() const { return strilecount; }
    bool planar() const { return value(planarconfigtag) == 2 && value(samplesperpixeltag) > 1; }
    // The stored offsets and byte counts of the strips or tiles, read from
    // the file as they are needed; no byte counts where the file has none.
    const tiffvalues& offsets() const { return *find(istiled ? tileoffsetstag : stripoffsetstag); }
    const tiffvalues* bytecounts() const { return find(istiled ? tilebytecountstag : stripbytecountstag); }

    // What of the file's own structure `size` bytes at `offset` overlap: "its
    // header" or "its first image directory"; null where neither. No strip
    // or tile lies there in any file a writer made.
    const char* structureat(std::uint64_t offset, std::uint64_t size) const;

    // The values of an entry, `count` of them from the `first`, by their type
    // and the file's byte order.
    std::vector<std::uint64_t> read(bytesource& input, const tiffvalues& values, std::uint64_t first, std::size_t count) const;

private:
    struct entry {
        std::uint16_t tag;
        tiffvalues values;
    };
    const tiffvalues* find(std::uint16_t tag) const;
    [[noreturn]] void damaged(const std::string& what) const;
    void judgeentry(const entry& stored);
    void judgecounts(bytesource& input);

    std::filesystem::path filename;
    bool bigendian = false;
    bool bigtiff = false;
    std::uint64_t filelength = 0;
    std::uint64_t entrycount = 0;
    std::uint64_t directoryat = 0, directoryend = 0;  // the entries, from the count to the next directory's offset
    bool hasdng = false;
    std::uint64_t allvalues = 0, largest = 0;
    std::vector<entry> pixelentries;
    std::vector<std::uint64_t> scalars;  // value() of each of pixelentries, where it has one
    std::vector<std::uint64_t> extras, sampling;
    bool istiled = false;
    std::uint64_t strilecount = 0;
};

}  // namespace imagetotxtlib
