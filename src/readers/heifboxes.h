#pragma once

// What a HEIF or AVIF file's own boxes say of its primary image's geometry:
// the rotation, mirroring and clean-aperture crop that the format makes part
// of the image, in the order they apply. They are read here, from the
// file's bytes, and applied by the reader itself, so that every version of
// the decoding library gives the same picture (the versions differ in
// whether they transform before or after the colour conversion).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imagetotxtlib {

// A clean aperture: its size and its centre's offset from the image's
// centre, as fractions.
struct heifaperture {
    std::int64_t widthn = 0, widthd = 1, heightn = 0, heightd = 1;
    std::int64_t horizontaln = 0, horizontald = 1, verticaln = 0, verticald = 1;
};

struct heiftransform {
    enum class kind { rotation, mirror, crop } what = kind::rotation;
    int degrees = 0;               // rotation: anticlockwise, 0, 90, 180 or 270
    bool lefttoright = false;      // mirror: true swaps left and right, false top and bottom
    heifaperture aperture;         // crop
};

// Colour information a file gives in a colr box of kind nclx.
struct heifnclx {
    std::uint16_t primaries = 2, transfer = 2, matrix = 2;
    bool fullrange = true;
    bool operator==(const heifnclx&) const = default;
};

struct heiflayout {
    // The file holds an image sequence (a movie box) and no still image.
    bool sequenceonly = false;
    // The primary item's type ("hvc1", "av01", "grid", ...), and for a grid
    // its tiles' types, each once.
    std::string primarytype;
    std::vector<std::string> tiletypes;
    // The colour information of the coded images (the primary's, or a
    // grid's tiles'), which the YCbCr to RGB conversion takes over what the
    // coded stream says; absent where they carry none.
    std::optional<heifnclx> colour;
    std::vector<heiftransform> transforms;
};

// Reads the layout from the whole file's bytes; throws nothing. A cause in
// words where the boxes that say it are damaged (a box past the end of the
// file, a property index out of range, two rotations on one image).
struct heiflayoutresult {
    heiflayout layout;
    std::string damage;
    // Where the image needs what no reader here reads (an essential
    // property of a kind unknown here), what that is.
    std::string unsupported;
};
heiflayoutresult readheiflayout(std::span<const std::uint8_t> file);

// The crop a clean aperture makes of a `width` x `height` image: the first
// and last column and row kept. Empty where nothing of the image is kept.
struct heifcropbox {
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<heifcropbox> cropof(const heifaperture& aperture, std::int64_t width, std::int64_t height);

}  // namespace imagetotxtlib
