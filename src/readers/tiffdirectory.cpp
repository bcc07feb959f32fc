/*
 * Reads the header and first directory of a classic or BigTIFF file byte by byte and throws a
 * failure where an entry that decides pixels can't be relied on. The constructor runs the stages
 * in order: it decodes the table into byte totals and pixelentries, judgeentry checks each kept
 * entry's type and place, and judgecounts reads the values into scalars, extras and sampling and
 * works out the strip or tile count. Each stage leans on the one before, as read() relies on the
 * ranges judgeentry checked. For a DNG or an empty directory the last two stages are skipped, and
 * value() then gives defaults only.
 */
#include "tiffdirectory.h"

#include <algorithm>

#include "failure.h"

namespace imagetotxtlib {

namespace {

// The only types judgeentry lets through, long8type in a BigTIFF alone.
constexpr std::uint16_t shorttype = 3, longtype = 4, long8type = 16;

// A directory of more entries than this is no real file's; libtiff reads
// none larger either.
constexpr std::uint64_t mostentries = 4096;
// Its presence alone marks a DNG; the value is not looked at.
constexpr std::uint16_t dngversiontag = 50706;

// How many values each entry needs.
enum class needs { one, onepersample, upto, two, onepertrile };

struct taginfo {
    std::uint16_t tag;
    const char* name;
    // A onepersample entry may also hold a single value for all samples, and upto means no more
    // values than samples. The onepertrile tables wait for the end of judgecounts, when the
    // image's size is known.
    needs count;
    bool sixteenbits;  // a value that must fit in 16 bits (a SHORT by the format)
};

// Only tags listed here enter pixelentries, so judgecounts can dereference infofor() without a
// null check. Other tags count towards the byte totals and nothing else.
constexpr taginfo pixeltags[] = {
    {imagewidthtag, "ImageWidth", needs::one, false},
    {imagelengthtag, "ImageLength", needs::one, false},
    {bitspersampletag, "BitsPerSample", needs::onepersample, true},
    {compressiontag, "Compression", needs::onepersample, true},
    {photometrictag, "PhotometricInterpretation", needs::one, true},
    {fillordertag, "FillOrder", needs::one, true},
    {stripoffsetstag, "StripOffsets", needs::onepertrile, false},
    {samplesperpixeltag, "SamplesPerPixel", needs::one, true},
    {rowsperstriptag, "RowsPerStrip", needs::one, false},
    {stripbytecountstag, "StripByteCounts", needs::onepertrile, false},
    {planarconfigtag, "PlanarConfiguration", needs::one, true},
    {predictortag, "Predictor", needs::one, true},
    {tilewidthtag, "TileWidth", needs::one, false},
    {tilelengthtag, "TileLength", needs::one, false},
    {tileoffsetstag, "TileOffsets", needs::onepertrile, false},
    {tilebytecountstag, "TileByteCounts", needs::onepertrile, false},
    {extrasamplestag, "ExtraSamples", needs::upto, true},
    {sampleformattag, "SampleFormat", needs::onepersample, true},
    {ycbcrsubsamplingtag, "YCbCrSubsampling", needs::two, true},
};

const taginfo* infofor(std::uint64_t tag) {
    for (const taginfo& info : pixeltags)
        if (info.tag == tag) return &info;
    return nullptr;
}

// The size of a value of each type; 0 for a type the format doesn't define.
unsigned typesize(std::uint16_t type) {
    // The 0 matters twice in the constructor: an undefined type adds no bytes to the totals, and
    // it must be tested before dividing by the size.
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;     // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                     // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;   // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // RATIONAL, SRATIONAL, DOUBLE, LONG8, SLONG8, IFD8
        default: return 0;
    }
}

// A wrapped product could slip through a range check: 2^61 values of 8 bytes would come to 0.
// Saturated, the claim stays too large and is refused.
std::uint64_t saturatingtimes(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
// Rounds up without the overflow that adding each - 1 to the total could cause: 100 rows in blocks
// of 16 give 6 + 1 = 7. `each` must not be 0, which the callers check first.
std::uint64_t howmany(std::uint64_t total, std::uint64_t each) { return total / each + (total % each != 0); }

std::string values(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " value" : " values"); }

}  // namespace

const char* tifftagname(std::uint16_t tag) {
    const taginfo* info = infofor(tag);
    return info != nullptr ? info->name : "unknown";
}

// Keeps no reference to `input`: whoever calls read() later passes the source again.
storedtiffdirectory::storedtiffdirectory(bytesource& input, const std::filesystem::path& name)
    : filename(name), filelength(input.length()) {
    std::uint8_t header[16];
    const std::size_t got = input.seek(0) ? input.read(header, sizeof header) : 0;
    // Asked before the length is judged, so that a failing disk is reported as such and not as a
    // damaged file. The same order is kept after the later reads.
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    // Must be set before number() is first called, since number() reads it. Any first byte other
    // than 'M' means little-endian.
    bigendian = got >= 1 && header[0] == 'M';
    // Takes the most significant byte first: little-endian bytes 2B 00 are visited as 00, then 2B,
    // giving 43. `size` may be at most 8.
    const auto number = [&](const std::uint8_t* at, unsigned size) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) value = value << 8 | at[bigendian ? i : size - 1 - i];
        return value;
    };
    if (got < 8) damaged("the file ends inside its header");
    bigtiff = number(header + 2, 2) == 43;
    if (bigtiff && got < 16) damaged("the file ends inside its header");
    if (bigtiff && (number(header + 4, 2) != 8 || number(header + 6, 2) != 0))
        damaged("the BigTIFF header gives offsets of " + std::to_string(number(header + 4, 2)) + " bytes, not 8");
    // An entry is tag (2), type (2), count and value field: 2 + 2 + 4 + 4 = 12 bytes, or 2 + 2 + 8
    // + 8 = 20 in a BigTIFF.
    const unsigned countsize = bigtiff ? 8 : 2, entrysize = bigtiff ? 20 : 12, fieldsize = bigtiff ? 8 : 4;
    const std::uint64_t at = bigtiff ? number(header + 8, 8) : number(header + 4, 4);
    std::uint8_t count[8];
    // The offset is compared with the length first, so that the subtraction can't wrap. The read
    // leaves the source at the first entry, where the table is read without another seek.
    if (at > filelength || filelength - at < countsize || !input.seek(at) || input.read(count, countsize) != countsize) {
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        damaged("the first image directory (at offset " + std::to_string(at) + ") lies past the end of the file of " +
                std::to_string(filelength) + " bytes");
    }
    entrycount = number(count, countsize);
    // Checked before the table is allocated, which keeps it to 4096 x 20 = 81920 bytes.
    if (entrycount > mostentries)
        damaged("the first image directory claims " + std::to_string(entrycount) + " entries; at most " +
                std::to_string(mostentries) + " are read");
    std::vector<std::uint8_t> table(static_cast<std::size_t>(entrycount) * entrysize);
    if (input.read(table.data(), table.size()) != table.size()) {
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        damaged("the file ends inside the first image directory");
    }
    const std::uint64_t tableat = at + countsize;
    directoryat = at;
    // Takes in the next directory's offset, which follows the entries. A classic directory at 8
    // with 10 entries ends at 8 + 2 + 120 + 4 = 134.
    directoryend = tableat + table.size() + fieldsize;
    for (std::uint64_t i = 0; i < entrycount; ++i) {
        const std::uint8_t* e = table.data() + i * entrysize;
        const std::uint64_t tag = number(e, 2);
        if (tag == dngversiontag) hasdng = true;
        const std::uint64_t bytes = saturatingtimes(number(e + 4, fieldsize), typesize(static_cast<std::uint16_t>(number(e + 2, 2))));
        // A claim of any size, counted without wrapping: such a directory is refused as too large.
        allvalues = std::min(allvalues, UINT64_MAX / 4) + std::min(bytes, UINT64_MAX / 4);
        // Not capped as the sum is, so it can be UINT64_MAX; a caller that adds to it must cap it
        // first.
        largest = std::max(largest, bytes);
        // Skipped only after the totals are updated, since those cover every tag.
        if (infofor(tag) == nullptr) continue;
        entry stored{static_cast<std::uint16_t>(tag), {static_cast<std::uint16_t>(number(e + 2, 2)), number(e + 4, fieldsize), 0}};
        const unsigned size = typesize(stored.values.type);
        // Values that fit stand in the entry itself; others where it points.
        const bool inside = size != 0 && stored.values.count <= fieldsize / size;
        // In a classic file two SHORTs fit the 4-byte field, so their offset is the field's own, 8
        // bytes into the entry; three SHORTs don't, and the field holds their offset. Either way
        // read() can treat the offset alike.
        stored.values.offset = inside ? tableat + i * entrysize + 4 + fieldsize : number(e + 4 + fieldsize, fieldsize);
        // Asked before the entry is stored, or it would find itself. It also lets find() stop at
        // its first match.
        if (has(stored.tag)) damaged(std::string("the ") + tifftagname(stored.tag) + " entry appears twice");
        pixelentries.push_back(stored);
    }
    // A camera's raw image is judged no further: it is not read as a TIFF.
    if (hasdng || entrycount == 0) return;
    // All entries are judged before any value is read, because judgecounts reads SamplesPerPixel
    // out of table order.
    for (const entry& stored : pixelentries) judgeentry(stored);
    judgecounts(input);
}

// Never returns, so code after a failed check may rely on what was checked.
void storedtiffdirectory::damaged(const std::string& what) const {
    throw failure(filename, "damaged TIFF data: " + what);
}

const char* storedtiffdirectory::structureat(std::uint64_t offset, std::uint64_t size) const {
    if (offset < (bigtiff ? 16u : 8u)) return "its header";
    // Compares `size` with the distance to the directory instead of adding it to `offset`, which
    // could wrap. With the directory at 100, 20 bytes at 80 only touch it and 21 overlap. From
    // inside the directory the distance is 0, so one byte is enough.
    if (offset < directoryend && size > directoryat - std::min(directoryat, offset)) return "its first image directory";
    return nullptr;
}

// The pointer leads into pixelentries, which nothing changes once the constructor is done.
const tiffvalues* storedtiffdirectory::find(std::uint16_t tag) const {
    for (const entry& stored : pixelentries)
        if (stored.tag == tag) return &stored.values;
    return nullptr;
}

// A type the format allows for these entries: SHORT or LONG, and LONG8 in a
// BigTIFF. (The format asks SHORT of several; writers have stored them as
// LONG, which holds the same values.) Every value within the file.
void storedtiffdirectory::judgeentry(const entry& stored) {
    const std::string name = std::string("the ") + tifftagname(stored.tag) + " entry";
    const std::uint16_t type = stored.values.type;
    if (type != shorttype && type != longtype && !(bigtiff && type == long8type))
        damaged(name + " is of type " + std::to_string(type) + ", where " + (bigtiff ? "SHORT, LONG or LONG8" : "SHORT or LONG") +
                " is needed");
    // Later code takes the first value of an entry without asking whether there is one.
    if (stored.values.count == 0) damaged(name + " holds no value");
    const std::uint64_t bytes = saturatingtimes(stored.values.count, typesize(type));
    // The offset is tested first so that the subtraction can't wrap.
    if (stored.values.offset > filelength || bytes > filelength - stored.values.offset)
        damaged(name + "'s " + values(stored.values.count) + " (at offset " + std::to_string(stored.values.offset) +
                ") lie past the end of the file of " + std::to_string(filelength) + " bytes");
}

// The caller must keep first + count within values.count; nothing here checks it.
std::vector<std::uint64_t> storedtiffdirectory::read(bytesource& input, const tiffvalues& values, std::uint64_t first,
                                                     std::size_t count) const {
    const unsigned size = typesize(values.type);
    std::vector<std::uint8_t> bytes(count * size);
    // Every value lies within the file (judged when the entry was read).
    if (!input.seek(values.offset + first * size) || input.read(bytes.data(), bytes.size()) != bytes.size()) {
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        damaged("the file ends inside a directory entry's values");
    }
    std::vector<std::uint64_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t value = 0;
        // The same rule as number() in the constructor: little-endian bytes 00 01 00 00 give 256.
        for (unsigned b = 0; b < size; ++b) value = value << 8 | bytes[i * size + (bigendian ? b : size - 1 - b)];
        out[i] = value;
    }
    return out;
}

std::uint64_t storedtiffdirectory::value(std::uint16_t tag) const {
    // scalars runs parallel to pixelentries but stays empty until judgecounts, hence the second
    // bound. Entries kept as lists or tables have 0 there.
    for (std::size_t i = 0; i < pixelentries.size(); ++i)
        if (pixelentries[i].tag == tag && i < scalars.size()) return scalars[i];
    switch (tag) {
        case bitspersampletag:
        case compressiontag:
        case fillordertag:
        case samplesperpixeltag:
        case planarconfigtag:
        case predictortag:
        case sampleformattag: return 1;
        // More rows than an image has, so that one strip holds a whole plane. Tags without a
        // default give 0 below; only has() tells a missing entry from a stored 0.
        case rowsperstriptag: return UINT32_MAX;
        default: return 0;
    }
}

// Each entry's count against what the image needs, and the values of the
// entries of one value (or one shared by every sample).
void storedtiffdirectory::judgecounts(bytesource& input) {
    // SamplesPerPixel first: other counts depend on it.
    std::uint64_t samples = 1;
    if (const tiffvalues* stored = find(samplesperpixeltag)) {
        if (stored->count != 1)
            damaged("the SamplesPerPixel entry holds " + values(stored->count) + ", where it needs 1");
        samples = read(input, *stored, 0, 1)[0];
    }
    // From here value() gives 0 for a stored entry the loop hasn't reached, so it is not used
    // until the loop is done.
    scalars.assign(pixelentries.size(), 0);
    for (std::size_t i = 0; i < pixelentries.size(); ++i) {
        const entry& stored = pixelentries[i];
        const taginfo& info = *infofor(stored.tag);
        const std::string name = std::string("the ") + info.name + " entry";
        const std::uint64_t count = stored.values.count;
        const auto wrongcount = [&](const std::string& needed) {
            damaged(name + " holds " + values(count) + ", where it needs " + needed);
        };
        if (info.count == needs::onepertrile) continue;
        if (info.count == needs::one && count != 1) wrongcount("1");
        // With 3 samples, BitsPerSample may hold 1 or 3 values, but not 2.
        if (info.count == needs::onepersample && count != 1 && count != samples)
            wrongcount("1 or one per sample (" + std::to_string(samples) + ")");
        if (info.count == needs::two && count != 2) wrongcount("2");
        if (info.count == needs::upto && count > samples)
            damaged(name + " holds " + values(count) + ", more than the " + std::to_string(samples) +
                    " samples a pixel has");
        const std::vector<std::uint64_t> held = read(input, stored.values, 0, static_cast<std::size_t>(count));
        // The value is judged, not the type: a LONG holding 8 passes, one holding 70000 doesn't.
        for (const std::uint64_t v : held)
            if (info.sixteenbits && v > UINT16_MAX) damaged(name + "'s value " + std::to_string(v) + " is out of range");
        // These two keep their whole lists. Any other entry must come down to one value: 8, 8, 8
        // is kept as 8, while 5, 6, 5 is refused as unsupported, not as damaged.
        if (stored.tag == extrasamplestag) extras = held;
        else if (stored.tag == ycbcrsubsamplingtag) sampling = held;
        else if (std::any_of(held.begin(), held.end(), [&](std::uint64_t v) { return v != held[0]; }))
            throw failure(filename, std::string("unsupported TIFF data: ") + info.name + " differs from sample to sample");
        else scalars[i] = held[0];
    }

    // The strips or tiles, as many as the image needs.
    istiled = has(tilewidthtag) || has(tilelengthtag);
    if (istiled && (has(stripoffsetstag) || has(stripbytecountstag)))
        damaged("the first image directory holds both strips and tiles");
    if (!istiled && (has(tileoffsetstag) || has(tilebytecountstag)))
        damaged("the first image directory holds tiles without their size");
    if (!has(imagewidthtag)) damaged("the first image directory has no ImageWidth entry");
    if (!has(imagelengthtag)) damaged("the first image directory has no ImageLength entry");
    const std::uint64_t width = value(imagewidthtag), height = value(imagelengthtag);
    // planar() goes through value(), so it holds only now that scalars is filled. One sample per
    // pixel counts as one plane whatever PlanarConfiguration says.
    const std::uint64_t planes = planar() ? samples : 1;
    if (istiled) {
        if (!has(tilewidthtag) || !has(tilelengthtag)) damaged("the first image directory has tiles of one dimension only");
        // Must come before howmany() divides by these sizes.
        if (value(tilewidthtag) == 0 || value(tilelengthtag) == 0) damaged("tiles of no size");
        // The format asks for multiples of 16, and every writer keeps to it;
        // libtiff only warns and reads such tiles skewed.
        if (value(tilewidthtag) % 16 != 0 || value(tilelengthtag) % 16 != 0)
            damaged("tiles of " + std::to_string(value(tilewidthtag)) + "x" + std::to_string(value(tilelengthtag)) +
                    " pixels, where the format needs multiples of 16");
        // 100x50 pixels in 16x16 tiles need 7 x 4 = 28 tiles, or 84 in three planes.
        strilecount = saturatingtimes(saturatingtimes(howmany(width, value(tilewidthtag)), howmany(height, value(tilelengthtag))), planes);
    } else {
        if (value(rowsperstriptag) == 0) damaged("the RowsPerStrip entry is 0");
        // 100 rows at 30 a strip need 4 strips, the last one of 10 rows.
        strilecount = saturatingtimes(howmany(height, value(rowsperstriptag)), planes);
    }
    const std::uint16_t offsetstag = istiled ? tileoffsetstag : stripoffsetstag;
    // Offsets are required, which lets offsets() dereference find() unchecked; byte counts may be
    // missing, hence the null test below.
    if (!has(offsetstag)) damaged(std::string("the first image directory has no ") + tifftagname(offsetstag) + " entry");
    for (const std::uint16_t tag : {offsetstag, static_cast<std::uint16_t>(istiled ? tilebytecountstag : stripbytecountstag)}) {
        const tiffvalues* stored = find(tag);
        // An exact match, so any index below striles() lies within the tables.
        if (stored != nullptr && stored->count != strilecount)
            damaged(std::string("the ") + tifftagname(tag) + " entry holds " + values(stored->count) +
                    ", where the image has " + std::to_string(strilecount) + (istiled ? " tiles" : " strips"));
    }
}

}  // namespace imagetotxtlib
