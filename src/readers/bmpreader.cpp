// BMP, and the bitmaps inside icons: a reader of the program's own, since
// libraries that read BMP turn palette images into colour. It reads the
// headers, judges the whole layout and the file's length before any pixel,
// and then streams the rows in bands, seeking to them where the file stores
// them bottom-up. Every size is computed in 64 bits.

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "failure.h"
#include "imagereader.h"
#include "littleendian.h"

namespace imagetotxtlib {

namespace {

constexpr std::size_t fileheadersize = 14;

// The compression field's values.
enum : std::uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_jpeg = 4, bi_png = 5, bi_alphabitfields = 6 };

std::string compressionname(std::uint32_t compression) {
    switch (compression) {
        case bi_jpeg: return "JPEG-compressed pixels";
        case bi_png: return "PNG-compressed pixels";
        default: return "compression " + std::to_string(compression);
    }
}

// One channel of a pixel stored in the bits a mask selects.
struct channelmask {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;
};

// Everything the header tells about the pixels.
struct bmplayout {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool topdown = false;
    unsigned bitcount = 0;
    std::size_t channels = 0;       // 3, or 4 with alpha
    bool masked = false;            // pixels of 16 or 32 bits read through masks
    channelmask masks[4];           // red, green, blue, alpha
    std::uint64_t pixeloffset = 0;  // from the start of the input
    std::uint64_t stride = 0;       // bytes per stored row, a multiple of 4
};

class bmpjudge {
public:
    bmpjudge(const std::filesystem::path& filename, const char* format) : filename(filename), format(format) {}
    [[noreturn]] void damaged(const std::string& what) const {
        throw failure(filename, std::string("damaged ") + format + " data: " + what);
    }
    [[noreturn]] void unsupported(const std::string& what) const {
        throw failure(filename, std::string("unsupported ") + format + " data: " + what);
    }

    const std::filesystem::path& filename;
    const char* format;
};

channelmask readmask(const bmpjudge& judge, std::uint32_t mask, unsigned bitcount, const char* name) {
    channelmask channel;
    if (mask == 0) judge.damaged(std::string("empty ") + name + " mask");
    if (bitcount < 32 && mask >> bitcount != 0) judge.damaged(std::string(name) + " mask wider than the pixel");
    channel.mask = mask;
    channel.shift = static_cast<unsigned>(std::countr_zero(mask));
    channel.bits = static_cast<unsigned>(std::popcount(mask));
    if (std::countr_one(mask >> channel.shift) != static_cast<int>(channel.bits))
        judge.damaged(std::string(name) + " mask not contiguous");
    return channel;
}

// Reads and judges the info header that starts at the input's current
// place; `headerstart` is its offset. For a file, the pixels start at
// `pixeloffset`; for an icon (pixeloffset 0), right after the header and
// masks, and the height counts the AND mask too.
bmplayout readlayout(bytesource& input, const bmpjudge& judge, std::uint64_t headerstart, std::uint64_t pixeloffset,
                     bool icon) {
    // The longest header, and the masks that may follow the shortest.
    const auto bytes = input.peek(124);
    if (input.error() != 0) throw failure(judge.filename, systemcause(input.error()));
    if (bytes.size() < 4) judge.damaged("the file ends inside its header");
    const std::uint32_t headersize = uint32at(bytes, 0);
    // OS/2 2.x headers: 64 bytes, or their first 16 alone.
    if (headersize == 16 || headersize == 64) judge.unsupported("OS/2 2.x header");
    if (headersize != 12 && headersize != 40 && headersize != 52 && headersize != 56 && headersize != 108 &&
        headersize != 124)
        judge.damaged("unknown header size " + std::to_string(headersize));
    if (bytes.size() < headersize) judge.damaged("the file ends inside its header");

    bmplayout layout;
    std::int64_t width, height;
    std::uint32_t compression = bi_rgb;
    if (headersize == 12) {
        width = uint16at(bytes, 4);
        height = uint16at(bytes, 6);
        layout.bitcount = uint16at(bytes, 10);
    } else {
        width = int32at(bytes, 4);
        height = int32at(bytes, 8);
        layout.bitcount = uint16at(bytes, 14);
        compression = uint32at(bytes, 16);
    }
    if (icon) height /= 2;  // the AND mask's rows follow the image's
    if (width < 0) judge.damaged("negative width " + std::to_string(width));
    layout.topdown = height < 0;
    layout.width = static_cast<std::uint64_t>(width);
    layout.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (layout.width == 0 || layout.height == 0)
        judge.damaged("an image of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) + " pixels");

    // Palette images, run-length coded or not, are indexed-colour.
    if (compression == bi_rle8 || compression == bi_rle4 || (layout.bitcount <= 8 && compression == bi_rgb)) {
        if (layout.bitcount != 1 && layout.bitcount != 2 && layout.bitcount != 4 && layout.bitcount != 8)
            judge.damaged(std::to_string(layout.bitcount) + " bits per pixel for palette indices");
        refuselayout(judge.filename, "indexed-colour", 1);
    }
    if (compression != bi_rgb && compression != bi_bitfields && compression != bi_alphabitfields)
        judge.unsupported(compressionname(compression));
    const bool bitfields = compression != bi_rgb;
    if (!(layout.bitcount == 24 && !bitfields) && layout.bitcount != 16 && layout.bitcount != 32)
        judge.unsupported(std::to_string(layout.bitcount) + " bits per pixel" + (bitfields ? " with masks" : ""));
    checksize(judge.filename, layout.width, layout.height, mostpixels);

    // The masks: at byte 40 of the header, the ones it has no room for
    // right after it (all of them after the 40-byte header, alpha's after
    // the 52-byte one).
    std::uint64_t maskend = headerstart + headersize;
    std::uint32_t masks[4] = {};
    if (bitfields) {
        if (headersize == 12) judge.damaged("masks with the OS/2 header");
        const std::size_t count = compression == bi_alphabitfields || headersize >= 56 ? 4 : 3;
        const std::size_t end = std::max<std::size_t>(headersize, 40 + 4 * count);
        maskend = headerstart + end;
        if (bytes.size() < end) judge.damaged("the file ends inside its masks");
        for (std::size_t i = 0; i < count; ++i) masks[i] = uint32at(bytes, 40 + 4 * i);
    } else if (layout.bitcount == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;  // 5-5-5
    } else if (layout.bitcount == 32 && icon) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000u;  // an icon's alpha
    }
    layout.masked = layout.bitcount == 16 || bitfields || masks[3] != 0;
    layout.channels = masks[3] != 0 ? 4 : 3;
    if (layout.masked) {
        static const char* const names[] = {"red", "green", "blue", "alpha"};
        for (std::size_t i = 0; i < layout.channels; ++i)
            layout.masks[i] = readmask(judge, masks[i], layout.bitcount, names[i]);
        for (std::size_t i = 0; i < layout.channels; ++i)
            for (std::size_t j = i + 1; j < layout.channels; ++j)
                if ((masks[i] & masks[j]) != 0) judge.damaged(std::string(names[i]) + " and " + names[j] + " masks overlap");
    }

    // Where the pixels are, and that the file holds them all.
    layout.pixeloffset = icon ? maskend : pixeloffset;
    if (layout.pixeloffset < maskend) judge.damaged("the pixel data starts inside the header");
    if (layout.pixeloffset > input.length()) judge.damaged("the pixel data starts past the end of the file");
    layout.stride = (layout.width * layout.bitcount + 31) / 32 * 4;
    if (layout.stride * layout.height > input.length() - layout.pixeloffset)
        judge.damaged("the file ends before its pixel data does (" + std::to_string(layout.stride * layout.height) +
                      " bytes from offset " + std::to_string(layout.pixeloffset) + ", " +
                      std::to_string(input.length()) + " in the file)");
    return layout;
}

// How much of the stored rows is read in one piece: about a band's worth,
// and at least a row.
constexpr std::uint64_t piecebytes = std::uint64_t{128} << 10;

// The rows, a piece at a time: the piece's stored bytes read at once, then
// each row turned into 8-bit channels, red first.
class bmpsource final : public imagesource {
public:
    bmpsource(bytesource bytes, const std::filesystem::path& name, const bmplayout& layout)
        : input(std::move(bytes)), filename(name), layout(layout),
          piecerows(static_cast<std::size_t>(std::clamp<std::uint64_t>(piecebytes / layout.stride, 1, layout.height))) {
        shape = {layout.width, layout.height, layout.channels, layout.channels == 4 ? "truecolour with alpha" : "truecolour"};
        shape.held = piecerows * layout.stride;
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        for (std::size_t done = 0; done < count; done += std::min(piecerows, count - done))
            readpiece(pixels + done * shape.rowbytes(), std::min(piecerows, count - done));
    }

    // The bytes after the pixels (an icon's AND mask, anything else) play no part.
    void finish() override {}

private:
    void readpiece(std::uint8_t* pixels, std::size_t count) {
        const std::size_t stride = static_cast<std::size_t>(layout.stride);
        stored.resize(count * stride);
        // Bottom-up files hold the piece's rows last one first.
        const std::uint64_t firststored = layout.topdown ? next : layout.height - next - count;
        if (!input.seek(layout.pixeloffset + firststored * layout.stride) ||
            input.read(stored.data(), stored.size()) != stored.size()) {
            if (input.error() != 0) throw failure(filename, systemcause(input.error()));
            throw failure(filename, "damaged BMP data: the file ends before its pixel data does");
        }
        for (std::size_t row = 0; row < count; ++row) {
            const std::uint8_t* in = stored.data() + (layout.topdown ? row : count - 1 - row) * stride;
            convertrow(in, pixels + row * shape.rowbytes());
        }
        next += count;
    }

    void convertrow(const std::uint8_t* in, std::uint8_t* out) const {
        const std::size_t width = shape.width;
        if (!layout.masked) {  // 24 bits blue, green, red; or 32 with a byte unused
            const std::size_t step = layout.bitcount / 8;
            for (std::size_t x = 0; x < width; ++x, in += step, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            return;
        }
        const std::size_t step = layout.bitcount / 8;
        for (std::size_t x = 0; x < width; ++x, in += step) {
            const std::uint32_t pixel = littleendian({in, step}, 0, step);
            for (std::size_t c = 0; c < layout.channels; ++c) {
                const channelmask& mask = layout.masks[c];
                *out++ = scalesample((pixel & mask.mask) >> mask.shift, mask.bits);
            }
        }
    }

    bytesource input;
    std::filesystem::path filename;
    const bmplayout layout;
    const std::size_t piecerows;
    std::vector<std::uint8_t> stored;  // one piece as the file stores it
    std::uint64_t next = 0;            // the first row not yet handed out
};

}  // namespace

std::unique_ptr<imagesource> openbmp(bytesource input, const std::filesystem::path& filename, const memorybudget&) {
    const bmpjudge judge(filename, "BMP");
    const auto fileheader = input.peek(fileheadersize);
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (fileheader.size() < fileheadersize) judge.damaged("the file ends inside its header");
    const std::uint64_t pixeloffset = uint32at(fileheader, 10);
    input.seek(fileheadersize);
    const bmplayout layout = readlayout(input, judge, fileheadersize, pixeloffset, false);
    return std::make_unique<bmpsource>(std::move(input), filename, layout);
}

std::unique_ptr<imagesource> openicondib(bytesource input, const std::filesystem::path& filename, const memorybudget&) {
    const bmpjudge judge(filename, "ICO");
    const bmplayout layout = readlayout(input, judge, input.tell(), 0, true);
    return std::make_unique<bmpsource>(std::move(input), filename, layout);
}

}  // namespace imagetotxtlib
