// The few boxes of a HEIF file that say how its primary image is turned,
// mirrored and cropped, walked with every size checked against the box
// that holds it. Nothing else of the file is read here: the decoding
// library reads the rest.

#include "heifboxes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace imagetotxtlib {

namespace {

std::uint64_t bigendian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
    return value;
}

struct box {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
    bool toend = false;  // its size was 0: it runs to the end of the file
};

constexpr std::uint32_t fourcc(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// The boxes one after another in `bytes`; false where one doesn't fit. A
// box of size 0 runs to the end of the file, and so only at its top level:
// inside another box, libheif's versions read it differently.
bool boxesin(std::span<const std::uint8_t> bytes, std::vector<box>& out, bool toplevel = false) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        if (left < 8) return false;
        std::uint64_t size = bigendian(bytes, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (left < 16) return false;
            size = bigendian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            if (!toplevel) return false;
            size = left;
        }
        if (size < header || size > left) return false;
        out.push_back({static_cast<std::uint32_t>(bigendian(bytes, at + 4, 4)),
                       bytes.subspan(at + header, static_cast<std::size_t>(size) - header), bigendian(bytes, at, 4) == 0});
        at += static_cast<std::size_t>(size);
    }
    return true;
}

// n / d, d > 0, rounded toward zero, and to the nearest with halves away
// from zero: as the decoding library rounds a clean aperture's edges, the
// reference this crop is held to.
__int128 truncated(__int128 n, __int128 d) { return n / d; }
__int128 nearest(__int128 n, __int128 d) { return (2 * n + d) / (2 * d); }

}  // namespace

heiflayoutresult readheiflayout(std::span<const std::uint8_t> file) {
    heiflayoutresult result;
    const auto damaged = [&](const char* cause) {
        result.damage = cause;
        return result;
    };
    std::vector<box> top;
    if (!boxesin(file, top, true)) return damaged("a box runs past the end of the file");
    const auto meta = std::find_if(top.begin(), top.end(), [](const box& b) { return b.type == fourcc("meta"); });
    if (meta == top.end()) {
        if (std::any_of(top.begin(), top.end(), [](const box& b) { return b.type == fourcc("moov"); }))
            result.layout.sequenceonly = true;
        return result;  // what libheif makes of a file without one is its own verdict
    }
    // The metadata may not run to the end of the file (size 0): libheif
    // 1.15 refuses it, later versions read it.
    if (meta->toend) return damaged("the metadata box runs to the end of the file");
    std::vector<box> inmeta;
    if (meta->body.size() < 4 || !boxesin(meta->body.subspan(4), inmeta)) return damaged("a box of the metadata is cut short");
    if (meta->body[0] != 0) {
        result.unsupported = "a metadata box of version " + std::to_string(meta->body[0]);
        return result;
    }
    // A HEIF's metadata holds its handler, of pictures: later libheif
    // versions refuse a file without it, 1.15 reads it.
    if (std::none_of(inmeta.begin(), inmeta.end(), [](const box& b) {
            return b.type == fourcc("hdlr") && b.body.size() >= 12 && bigendian(b.body, 8, 4) == fourcc("pict");
        }))
        return damaged("the metadata has no picture handler (hdlr)");

    std::optional<std::uint32_t> primary;
    std::vector<box> properties;
    std::vector<box> associations;
    std::map<std::uint32_t, std::string> types;
    std::vector<std::uint32_t> tiles;  // filled once the primary item is known
    std::vector<box> references;
    std::size_t referencewidth = 2;  // of the item numbers in references
    for (const box& b : inmeta) {
        if (b.type == fourcc("pitm")) {
            if (b.body.size() < 4) return damaged("the primary item box is cut short");
            const std::size_t width = b.body[0] == 0 ? 2 : 4;
            if (b.body.size() < 4 + width) return damaged("the primary item box is cut short");
            primary = static_cast<std::uint32_t>(bigendian(b.body, 4, width));
        } else if (b.type == fourcc("iprp")) {
            std::vector<box> inprp;
            if (!boxesin(b.body, inprp)) return damaged("a box of the item properties is cut short");
            for (const box& p : inprp) {
                if (p.type == fourcc("ipco")) {
                    if (!boxesin(p.body, properties)) return damaged("an item property is cut short");
                } else if (p.type == fourcc("ipma")) {
                    associations.push_back(p);
                }
            }
        } else if (b.type == fourcc("iinf")) {
            // Each item's type, from its infe box (versions 2 and 3 give one).
            const std::size_t countwidth = !b.body.empty() && b.body[0] == 0 ? 2 : 4;
            std::vector<box> entries;
            if (b.body.size() < 4 + countwidth || !boxesin(b.body.subspan(4 + countwidth), entries))
                return damaged("the item information is cut short");
            for (const box& e : entries) {
                if (e.type != fourcc("infe") || e.body.size() < 4 || e.body[0] < 2) continue;
                const std::size_t idwidth = e.body[0] == 2 ? 2 : 4;
                if (e.body.size() < 4 + idwidth + 2 + 4) return damaged("an item's information is cut short");
                const auto id = static_cast<std::uint32_t>(bigendian(e.body, 4, idwidth));
                types[id] = std::string(reinterpret_cast<const char*>(e.body.data()) + 4 + idwidth + 2, 4);
            }
        } else if (b.type == fourcc("iref")) {
            if (b.body.size() < 4 || !boxesin(b.body.subspan(4), references)) return damaged("the item references are cut short");
            referencewidth = b.body[0] == 0 ? 2 : 4;
        }
    }
    if (!primary) return damaged("no primary image (pitm)");
    result.layout.primarytype = types.count(*primary) ? types[*primary] : "";
    if (result.layout.primarytype == "grid") {
        // The grid's tiles: its derived-image references, in order.
        for (const box& r : references) {
            if (r.type != fourcc("dimg")) continue;
            const std::size_t w = referencewidth;
            if (r.body.size() < w + 2) return damaged("an item reference is cut short");
            if (bigendian(r.body, 0, w) != *primary) continue;
            const std::size_t count = bigendian(r.body, w, 2);
            if ((r.body.size() - w - 2) / w < count) return damaged("an item reference is cut short");
            for (std::size_t i = 0; i < count; ++i) tiles.push_back(static_cast<std::uint32_t>(bigendian(r.body, w + 2 + i * w, w)));
        }
        if (tiles.empty()) return damaged("the grid has no tiles");
        for (const std::uint32_t tile : tiles) {
            const std::string type = types.count(tile) ? types[tile] : "";
            if (std::find(result.layout.tiletypes.begin(), result.layout.tiletypes.end(), type) == result.layout.tiletypes.end())
                result.layout.tiletypes.push_back(type);
        }
    }

    // Every item's properties, in the order listed.
    std::map<std::uint32_t, std::vector<std::size_t>> indices;
    std::map<std::uint32_t, std::vector<std::size_t>> essential;
    for (const box& b : associations) {
        const auto body = b.body;
        if (body.size() < 8) return damaged("the item property associations are cut short");
        const unsigned version = body[0];
        const bool wideindex = (body[3] & 1) != 0;
        const std::uint64_t entries = bigendian(body, 4, 4);
        std::size_t at = 8;
        for (std::uint64_t entry = 0; entry < entries; ++entry) {
            const std::size_t idwidth = version < 1 ? 2 : 4;
            if (body.size() - at < idwidth + 1) return damaged("the item property associations are cut short");
            const auto item = static_cast<std::uint32_t>(bigendian(body, at, idwidth));
            const std::size_t count = body[at + idwidth];
            at += idwidth + 1;
            const std::size_t width = wideindex ? 2 : 1;
            if ((body.size() - at) / width < count) return damaged("the item property associations are cut short");
            for (std::size_t i = 0; i < count; ++i, at += width) {
                const std::size_t index = wideindex ? bigendian(body, at, 2) & 0x7FFF : body[at] & 0x7F;
                if (index > properties.size()) return damaged("an item property index is out of range");
                const bool needed = (body[at] & 0x80) != 0;  // the first bit, of either width
                if (index != 0) indices[item].push_back(index);
                if (index != 0 && needed) essential[item].push_back(index);
            }
        }
    }

    // Every image decoded (the primary, or a grid's tiles) has its size, and
    // a grid's tiles all one size: libheif lays tiles out by the first's.
    const auto propertyof = [&](std::uint32_t item, std::uint32_t type) -> const box* {
        for (const std::size_t index : indices[item])
            if (properties[index - 1].type == type) return &properties[index - 1];
        return nullptr;
    };
    const box* primarysize = propertyof(*primary, fourcc("ispe"));
    if (primarysize == nullptr) return damaged("the image has no size (ispe)");
    const box* tilesize = nullptr;
    for (const std::uint32_t tile : tiles) {
        const box* size = propertyof(tile, fourcc("ispe"));
        if (size == nullptr) return damaged("a tile has no size (ispe)");
        if (tilesize != nullptr && !std::equal(size->body.begin(), size->body.end(), tilesize->body.begin(), tilesize->body.end()))
            return damaged("the tiles are of different sizes");
        tilesize = size;
    }
    // A property the image can't be shown without, of a kind not known
    // here, is a feature not read (later libheif versions may read it).
    constexpr std::uint32_t known[] = {fourcc("hvcC"), fourcc("av1C"), fourcc("ispe"), fourcc("pixi"), fourcc("colr"),
                                       fourcc("irot"), fourcc("imir"), fourcc("clap"), fourcc("auxC"), fourcc("pasp"),
                                       fourcc("clli"), fourcc("mdcv"), fourcc("a1lx")};
    std::vector<std::uint32_t> decoded{*primary};
    decoded.insert(decoded.end(), tiles.begin(), tiles.end());
    // The primary's auxiliary images (its alpha) too: each refers to it.
    for (const box& r : references) {
        const std::size_t w = referencewidth;
        if (r.type != fourcc("auxl") || r.body.size() < w + 2) continue;
        const std::size_t count = bigendian(r.body, w, 2);
        for (std::size_t i = 0; i < count && w + 2 + (i + 1) * w <= r.body.size(); ++i)
            if (bigendian(r.body, w + 2 + i * w, w) == *primary) decoded.push_back(static_cast<std::uint32_t>(bigendian(r.body, 0, w)));
    }
    for (const std::uint32_t item : decoded)
        for (const std::size_t index : essential[item]) {
            const std::uint32_t type = properties[index - 1].type;
            if (std::find(std::begin(known), std::end(known), type) != std::end(known)) continue;
            std::string name;
            for (int shift = 24; shift >= 0; shift -= 8) {
                const char c = static_cast<char>(type >> shift & 0xFF);
                name += c >= 0x20 && c < 0x7F ? c : '?';
            }
            result.unsupported = "an essential property '" + name + "' not read here";
            return result;
        }

    // The colour information of an item: its colr box of kind nclx, if any.
    std::string colourdamage;
    const auto colourof = [&](std::uint32_t item) -> std::optional<heifnclx> {
        for (const std::size_t index : indices[item]) {
            const box& p = properties[index - 1];
            if (p.type != fourcc("colr") || p.body.size() < 4 || bigendian(p.body, 0, 4) != fourcc("nclx")) continue;
            if (p.body.size() < 11) {
                colourdamage = "the colour information is cut short";
                return std::nullopt;
            }
            return heifnclx{static_cast<std::uint16_t>(bigendian(p.body, 4, 2)), static_cast<std::uint16_t>(bigendian(p.body, 6, 2)),
                            static_cast<std::uint16_t>(bigendian(p.body, 8, 2)), (p.body[10] & 0x80) != 0};
        }
        return std::nullopt;
    };
    // A grid's tiles are each converted with their own; the grid's own plays no part.
    if (result.layout.primarytype == "grid") {
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const std::optional<heifnclx> colour = colourof(tiles[i]);
            if (i == 0) result.layout.colour = colour;
            if (colour != result.layout.colour) return damaged("the tiles carry different colour information");
        }
    } else {
        result.layout.colour = colourof(*primary);
    }
    if (!colourdamage.empty()) return damaged("the colour information is cut short");

    bool rotated = false, mirrored = false, cropped = false;
    for (const std::size_t index : indices[*primary]) {
        const box& p = properties[index - 1];
        heiftransform transform;
        if (p.type == fourcc("irot")) {
            if (p.body.empty()) return damaged("the rotation box is cut short");
            if (std::exchange(rotated, true)) return damaged("more than one rotation of the image");
            transform.what = heiftransform::kind::rotation;
            transform.degrees = (p.body[0] & 3) * 90;
        } else if (p.type == fourcc("imir")) {
            if (p.body.empty()) return damaged("the mirroring box is cut short");
            if (std::exchange(mirrored, true)) return damaged("more than one mirroring of the image");
            transform.what = heiftransform::kind::mirror;
            transform.lefttoright = (p.body[0] & 1) != 0;
        } else if (p.type == fourcc("clap")) {
            if (p.body.size() < 32) return damaged("the clean aperture box is cut short");
            if (std::exchange(cropped, true)) return damaged("more than one clean aperture of the image");
            constexpr std::uint64_t most = std::numeric_limits<std::int32_t>::max();
            const auto field = [&](std::size_t n) { return bigendian(p.body, 4 * n, 4); };
            // Sizes and denominators positive 32-bit signed numbers; the
            // offsets' numerators signed.
            for (const std::size_t n : {0, 1, 2, 3, 5, 7})
                if (field(n) > most || (n != 0 && n != 2 && field(n) == 0)) return damaged("the clean aperture is out of range");
            transform.what = heiftransform::kind::crop;
            transform.aperture = {static_cast<std::int64_t>(field(0)), static_cast<std::int64_t>(field(1)),
                                  static_cast<std::int64_t>(field(2)), static_cast<std::int64_t>(field(3)),
                                  static_cast<std::int32_t>(field(4)), static_cast<std::int64_t>(field(5)),
                                  static_cast<std::int32_t>(field(6)), static_cast<std::int64_t>(field(7))};
        } else {
            continue;
        }
        result.layout.transforms.push_back(transform);
    }
    return result;
}

std::optional<heifcropbox> cropof(const heifaperture& a, std::int64_t width, std::int64_t height) {
    // The aperture's centre is the image's centre, (size - 1) / 2, moved by
    // the offset; its first column is the centre less (aperture - 1) / 2,
    // rounded toward zero, its first row rounded to the nearest; the last of
    // each is the first plus the aperture less 1, rounded to the nearest;
    // then kept inside the image. All in exact fractions.
    const auto first = [](std::int64_t size, std::int64_t offn, std::int64_t offd, std::int64_t apn, std::int64_t apd,
                          bool tonearest) {
        // offn/offd + (size - 1)/2 - (apn/apd - 1)/2, over 2 * offd * apd
        const __int128 d = __int128{2} * offd * apd;
        const __int128 n = __int128{2} * offn * apd + __int128{size - 1} * offd * apd - (__int128{apn} - apd) * offd;
        return tonearest ? nearest(n, d) : truncated(n, d);
    };
    const auto last = [](__int128 start, std::int64_t apn, std::int64_t apd) {
        // apn/apd - 1 + start, to the nearest
        const __int128 n = __int128{apn} - apd + start * apd;
        return nearest(n, apd);
    };
    const __int128 left = first(width, a.horizontaln, a.horizontald, a.widthn, a.widthd, false);
    const __int128 top = first(height, a.verticaln, a.verticald, a.heightn, a.heightd, true);
    const __int128 right = std::min<__int128>(last(left, a.widthn, a.widthd), width - 1);
    const __int128 bottom = std::min<__int128>(last(top, a.heightn, a.heightd), height - 1);
    const __int128 l = std::max<__int128>(left, 0), t = std::max<__int128>(top, 0);
    if (l > right || t > bottom) return std::nullopt;
    return heifcropbox{static_cast<std::int64_t>(l), static_cast<std::int64_t>(right), static_cast<std::int64_t>(t),
                       static_cast<std::int64_t>(bottom)};
}

}  // namespace imagetotxtlib
