// HEIF and AVIF test files: small files kept in tests/data/heif (made by
// make.sh there, with the encoders Debian ships), each with the grid of an
// independent decoder's PNG; files refused by kind; and a sweep over the
// boxes of three of them.

#include <png.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "formatimages.h"
#include "gridtext.h"
#include "testsupport.h"

namespace testsupport {

namespace {

const fs::path heifdata = fs::path(SOURCE_DIR) / "tests" / "data" / "heif";

std::string box(const std::string& type, const std::string& body) { return bigendian(static_cast<std::uint32_t>(8 + body.size())) + type + body; }

// A box of a file: where its size field is, its header's length and its size.
struct boxplace {
    std::size_t at, header, size;
};

// Every box of the file that the reader or libheif walks into: the top
// level, the metadata box, the item properties and their container, the
// item information and the item references.
std::vector<boxplace> boxesof(const std::string& file) {
    std::vector<boxplace> found;
    const std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t start, std::size_t end) {
        std::size_t at = start;
        while (at + 8 <= end) {
            const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
            const std::size_t size = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
            if (size < 8 || at + size > end) return;
            found.push_back({at, 8, size});
            const std::string type = file.substr(at + 4, 4);
            if (type == "meta" || type == "iref") walk(at + 12, at + size);
            if (type == "iprp" || type == "ipco") walk(at + 8, at + size);
            if (type == "iinf") walk(at + 12 + (file[at + 8] == 0 ? 2 : 4), at + size);
            at += size;
        }
    };
    walk(0, file.size());
    return found;
}

std::string setsize(std::string file, std::size_t at, std::uint32_t size) {
    file.replace(at, 4, bigendian(size));
    return file;
}

}  // namespace

std::vector<testimage> heifkinds() {
    std::vector<testimage> images;
    for (const auto& [name, bits] : std::vector<std::pair<std::string, unsigned>>{{"grid-rotated.heic", 8},
                                                                            {"grid-mirrored-cropped.heic", 8},
                                                                            {"grid-bt709-limited.heic", 8},
                                                                            {"single-bt709-limited.heic", 8},
                                                                            {"alpha.avif", 8},
                                                                            {"deep10.avif", 10}}) {
        const std::string stem = name.substr(0, name.find('.'));
        images.push_back({"heif-" + name, readfile(heifdata / name), "", pnggrid(heifdata / (stem + ".reference.png"), bits)});
    }
    images.push_back({"heif-grey.avif", readfile(heifdata / "grey.avif"), "greyscale image (1 channel per pixel)"});
    // A sequence of frames and no still image: a movie box, no metadata box.
    const std::string sequence = box("ftyp", "avis" + std::string(4, '\0') + "avismsf1miaf") + box("moov", box("mvhd", std::string(100, '\0'))) +
                                 box("mdat", std::string(16, '\x11'));
    images.push_back({"heif-sequence.avif", sequence, "unsupported AVIF data: an image sequence with no still image"});
    // The grid item made another type: a coding libheif 1.15 doesn't read and later versions do.
    std::string jpeg = readfile(heifdata / "grid-rotated.heic");
    jpeg.replace(jpeg.find("grid"), 4, "jpeg");
    images.push_back({"heif-type-jpeg.heic", jpeg, "unsupported HEIF data: an image of type 'jpeg'"});
    // Cut short in its coded data.
    const std::string whole = readfile(heifdata / "alpha.avif");
    images.push_back({"heif-cut-short.avif", whole.substr(0, whole.size() - 100), "damaged AVIF data: "});
    // Two rotations on the primary item: its first property made a rotation of the second kind.
    std::string twice = readfile(heifdata / "grid-mirrored-cropped.heic");
    twice.replace(twice.find("imir"), 4, "irot");
    twice.replace(twice.find("clap"), 4, "irot");
    images.push_back({"heif-two-rotations.heic", twice, "damaged HEIF data: more than one rotation of the image"});
    // Damage that libheif's versions judge apart (one converts, one refuses,
    // or each in other words), judged here from the boxes before libheif.
    const auto renamed = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string bytes = readfile(heifdata / name);
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    images.push_back({"heif-grid-without-tiles.heic", renamed("grid-rotated.heic", "dimg", "xdim"), "damaged HEIF data: the grid has no tiles"});
    images.push_back({"heif-no-handler.avif", renamed("alpha.avif", "hdlr", "xdlr"), "damaged AVIF data: the metadata has no picture handler (hdlr)"});
    // The alpha image's first property (its pixi, marked essential) of a kind not known.
    images.push_back({"heif-alpha-property-unknown.avif", renamed("alpha.avif", "pixi", "xixi"),
                      "unsupported AVIF data: an essential property 'xixi' not read here"});
    // A property of size 0: only a box at the file's top level may run to its end.
    std::string sizeless = readfile(heifdata / "alpha.avif");
    sizeless.replace(sizeless.find("pixi") - 4, 4, std::string(4, '\0'));
    images.push_back({"heif-property-of-size-0.avif", sizeless, "damaged AVIF data: an item property is cut short"});
    return images;
}

std::vector<testimage> heifboxsweep() {
    std::vector<testimage> files;
    for (const auto& [name, bits] : std::vector<std::pair<std::string, unsigned>>{{"grid-rotated.heic", 8}, {"alpha.avif", 8}, {"deep10.avif", 10}}) {
        const std::string seed = readfile(heifdata / name);
        const std::string stem = name.substr(0, name.find('.'));
        const std::string grid = pnggrid(heifdata / (stem + ".reference.png"), bits);
        int n = 0;
        const auto add = [&](const std::string& what, std::string bytes) {
            files.push_back({"heifsweep-" + stem + "-" + std::to_string(n++) + "-" + what, std::move(bytes), "", grid});
        };
        for (const boxplace& b : boxesof(seed)) {
            const std::string type = seed.substr(b.at + 4, 4);
            add(type + "-cut", seed.substr(0, b.at + b.size / 2));
            for (const std::uint32_t size : {std::uint32_t(b.size + 1), std::uint32_t(b.size - 1), 0u, 1u, 7u, 0xFFFFFFFFu})
                add(type + "-size" + std::to_string(size), setsize(seed, b.at, size));
            std::string renamed = seed;
            renamed[b.at + 4] = 'x';
            add(type + "-renamed", renamed);
        }
    }
    return files;
}

}  // namespace testsupport
