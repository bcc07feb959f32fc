// JPEG XL test files: small files kept in tests/data/jxl (made by make.sh
// there, with the encoder Debian ships), each with the grid of an
// independent decoding; files refused by kind; and a sweep over the header
// and the container's boxes of three of them.

#include "formatimages.h"
#include "testsupport.h"

namespace testsupport {

namespace {

const fs::path jxldata = fs::path(SOURCE_DIR) / "tests" / "data" / "jxl";

// The grid of a kept file's reference PNG, whose samples have `bits` bits.
std::string referencegrid(const std::string& name, unsigned bits) {
    return pnggrid(jxldata / (name.substr(0, name.find('.')) + ".reference.png"), bits);
}

}  // namespace

std::vector<testimage> jxlkinds() {
    std::vector<testimage> images;
    // Lossless (a bare codestream), lossy, alpha, 16 bits (in the
    // container), a JPEG recompressed without loss, one whose header turns
    // it a quarter (40 x 48 as shown, from 48 x 40), lossless with an ICC
    // profile of its own (the samples as stored), and lossy of 10 bits
    // (each sample rounded to 10 bits, then brought to 0-255).
    for (const auto& [name, bits] : std::vector<std::pair<std::string, unsigned>>{
             {"lossless.jxl", 8}, {"lossy.jxl", 8}, {"alpha.jxl", 8}, {"deep16.jxl", 16}, {"recompressed.jxl", 8}, {"rotated.jxl", 8},
             {"icc-lossless.jxl", 8}, {"deep10-lossy.jxl", 10}})
        images.push_back({"jxl-" + name, readfile(jxldata / name), "", referencegrid(name, bits)});
    images.push_back({"jxl-grey.jxl", readfile(jxldata / "grey.jxl"), "greyscale image (1 channel per pixel)"});
    // Lossy, with colours that only an ICC profile describes (the lossless
    // file of the same picture and profile above converts).
    images.push_back({"jxl-icc-lossy.jxl", readfile(jxldata / "icc-lossy.jxl"),
                      "unsupported JPEG XL data: lossy colours described by an ICC profile"});
    images.push_back({"jxl-animation.jxl", readfile(jxldata / "animation.jxl"), "unsupported JPEG XL data: an animation"});
    const std::string lossy = readfile(jxldata / "lossy.jxl");
    images.push_back({"jxl-cut-short.jxl", lossy.substr(0, lossy.size() - 40), "damaged JPEG XL data: the file ends before the image does"});
    images.push_back({"jxl-signature-only.jxl", lossy.substr(0, 2), "damaged JPEG XL data: the file ends before the image does"});
    // A byte of the image's coded data changed to one that can't be decoded.
    std::string corrupt = readfile(jxldata / "lossless.jxl");
    corrupt[corrupt.size() - 20] = static_cast<char>(corrupt[corrupt.size() - 20] ^ 0xFF);
    images.push_back({"jxl-corrupt.jxl", corrupt, "damaged JPEG XL data: "});
    return images;
}

std::vector<testimage> jxlsweep() {
    std::vector<testimage> files;
    for (const auto& [name, bits] : std::vector<std::pair<std::string, unsigned>>{{"lossy.jxl", 8}, {"deep16.jxl", 16}, {"recompressed.jxl", 8}}) {
        const std::string seed = readfile(jxldata / name);
        const std::string stem = name.substr(0, name.find('.'));
        const std::string grid = referencegrid(name, bits);
        int n = 0;
        // Named apart where the container's signature box is damaged: the
        // file is then no JPEG XL to the reader (Windows hands it to WIC).
        const auto add = [&](const std::string& what, std::string bytes) {
            const std::string kind = what.rfind("signature", 0) == 0 ? "jxlsweep-signature-" : "jxlsweep-";
            files.push_back({kind + stem + "-" + std::to_string(n++) + "-" + what, std::move(bytes), "", grid});
        };
        // The codestream's image header (its size and metadata: the six
        // bytes after the signature), each byte cleared, set and inverted.
        // Not the frames that follow: the format has no checksum, and a
        // frame's changed filter or quantiser is another image, not damage.
        const std::size_t codestream = seed.find("\xFF\x0A");
        for (std::size_t at = codestream + 2; at < std::min(seed.size(), codestream + 8); ++at)
            for (const int value : {0x00, 0xFF, ~static_cast<unsigned char>(seed[at]) & 0xFF}) {
                std::string changed = seed;
                changed[at] = static_cast<char>(value);
                if (changed != seed) add("header" + std::to_string(at - codestream) + "-" + std::to_string(value), changed);
            }
        // The container's boxes: each cut, lengthened, shortened, given sizes
        // of 0, 1, 7 and 2^32 - 1, and renamed.
        for (std::size_t at = 0; codestream != 0 && at + 8 <= seed.size();) {
            const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(seed[i])); };
            const std::uint32_t size = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
            if (size < 8 || at + size > seed.size()) break;
            const std::string type = seed.substr(at + 4, 4);
            const std::string tag = type == "JXL " ? "signature" : type;
            add(tag + "-cut", seed.substr(0, at + size / 2));
            for (const std::uint32_t changed : {size + 1, size - 1, 0u, 1u, 7u, 0xFFFFFFFFu}) {
                std::string bytes = seed;
                bytes.replace(at, 4, bigendian(changed));
                add(tag + "-size" + std::to_string(changed), bytes);
            }
            std::string renamed = seed;
            renamed[at + 4] = 'x';
            add(tag + "-renamed", renamed);
            at += size;
        }
    }
    return files;
}

}  // namespace testsupport
