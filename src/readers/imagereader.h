#pragma once

// The image reader: the one way from an input file to decoded pixels. The
// format is told by the file's first bytes, never by its name.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytesource.h"
#include "image.h"

namespace imagetotxtlib {

// The first bytes by which each format is told.
constexpr std::array<std::uint8_t, 8> pngsignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> jpegsignature{0xFF, 0xD8, 0xFF};
// TIFF in either byte order, classic or BigTIFF.
constexpr std::array<std::uint8_t, 4> tiffsignatures[] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
constexpr std::array<std::uint8_t, 2> bmpsignature{'B', 'M'};
constexpr std::array<std::uint8_t, 6> gifsignatures[] = {{'G', 'I', 'F', '8', '7', 'a'}, {'G', 'I', 'F', '8', '9', 'a'}};

inline bool startswith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// What the reader tells of an image before its pixels.
struct imageheader {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    // The channel layout in words, for reports: "truecolour", "greyscale", ...
    const char* layout = "";
    // The memory the reader holds while it reads, besides the rows it hands
    // out: the decoder's buffers, a strip, the whole image where it must.
    std::uint64_t held = 0;
    std::size_t rowbytes() const { return width * channels; }
};

// An image being read: its header at once, then its pixel rows in order, top
// row first, in its own channel layout with 8-bit values. Failures are thrown
// as imagetotxtlib::failure naming the file: damaged or unsupported data,
// lack of memory, a read error.
class imagesource {
public:
    imagesource() = default;
    imagesource(const imagesource&) = delete;
    imagesource& operator=(const imagesource&) = delete;
    virtual ~imagesource() = default;

    const imageheader& header() const { return shape; }
    // Decodes the next `count` rows into `pixels`, back to back.
    virtual void readrows(std::uint8_t* pixels, std::size_t count) = 0;
    // After the last row: reads on to the end of the image, so that damage
    // after the pixels (a bad checksum, a missing end) fails too.
    virtual void finish() = 0;

protected:
    imageheader shape;
};

// "RIFF", four bytes of length, "WEBP".
bool iswebp(std::span<const std::uint8_t> bytes);
// An icon or cursor directory: reserved 0, type 1 or 2, in a file of
// `length` bytes.
bool isico(std::span<const std::uint8_t> bytes, std::uint64_t length);
// The name of a format that the first bytes show and that no reader here
// reads ("a HEIF image"); null for any other bytes.
const char* otherformatname(std::span<const std::uint8_t> start);

// Opens the image in `filename` and reads its header. Throws
// imagetotxtlib::failure naming the file when it can't be read, is in no
// format known here, or its header is damaged or too large.
std::unique_ptr<imagesource> openimage(const std::filesystem::path& filename);

// The same for input from any source, named `filename` in reports. What the
// decoder holds of the image (all of it, for an interlaced PNG or a
// progressive JPEG) may take at most `memorylimit` bytes.
std::unique_ptr<imagesource> openimage(bytesource input, const std::filesystem::path& filename,
                                       const memorybudget& memorylimit);

// The format readers behind openimage, each handed the input from its first byte.
std::unique_ptr<imagesource> openpng(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit);
std::unique_ptr<imagesource> openjpeg(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit);
std::unique_ptr<imagesource> opentiff(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit);
std::unique_ptr<imagesource> openwebp(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit);
std::unique_ptr<imagesource> openbmp(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit);
// The bitmap of an icon: a BMP without its file header, whose height field
// counts the AND mask's rows too. `input` stands at the entry's first byte
// and ends where the entry does.
std::unique_ptr<imagesource> openicondib(bytesource input, const std::filesystem::path& filename,
                                         const memorybudget& memorylimit);
std::unique_ptr<imagesource> openico(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit);
// "HEIF" or "AVIF" where the ftyp box at the start of `start` names a brand
// of either among its brands; null for any other bytes.
const char* heifformat(std::span<const std::uint8_t> start);
// HEIF and AVIF through libheif; `format` names it in reports.
std::unique_ptr<imagesource> openheif(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit, const char* format);
// The JPEG XL codestream's first bytes, or its container's signature box.
bool isjxl(std::span<const std::uint8_t> start);
// JPEG XL through libjxl.
std::unique_ptr<imagesource> openjxl(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit);
// A GIF is always indexed-colour: refused once its header is there.
std::unique_ptr<imagesource> opengif(bytesource input, const std::filesystem::path& filename);
// A format no reader here reads, named `name` where its first bytes tell it
// (null where they don't): on Windows, read through the system's codecs;
// elsewhere refused, by that name.
std::unique_ptr<imagesource> openother(bytesource input, const std::filesystem::path& filename,
                                       const memorybudget& memorylimit, const char* name);
#ifdef _WIN32
// Any other format, through the codecs the system has (WIC).
std::unique_ptr<imagesource> openwic(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit);
#endif

// What the header of a JPEG stream tells: the size of its frame, and what
// libjpeg holds of its coefficients while it reads its scans: all of them
// where it has several (progressive, or a scan per component); none where
// it has one. All 0 where the header is damaged (decoding finds that).
struct jpegstreamheader {
    std::uint64_t coefficients = 0;
    std::uint32_t width = 0, height = 0;
};
// The header of the JPEG stream that starts in `stream`; nothing known
// where the header goes on past these bytes.
std::optional<jpegstreamheader> readjpegstreamheader(std::span<const std::uint8_t> stream);

// The whole image decoded into memory, for callers that want it at once.
// Its pixels count against `memorylimit` too.
image readimage(const std::filesystem::path& filename);
image readimage(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit);

// The widest and highest JPEG read: libjpeg's limit, kept on every platform.
constexpr std::uint32_t jpegmostpixels = 65500;
// The widest and highest image of the other formats: libpng's own default
// limit, kept for every format whose own limit is larger (TIFF, BMP, the
// formats WIC reads). Checked before anything is allocated.
constexpr std::uint32_t mostpixels = 1000000;

// Refuses, as too large for this program, an image wider or higher than
// `most` pixels: a decoder's own limit, below what the format allows.
void checksize(const std::filesystem::path& filename, std::uint64_t width, std::uint64_t height, std::uint64_t most);

// Refuses an image whose width x height x channels bytes don't fit in
// `memorylimit`, before the decoder does any work.
void checkmemory(const std::filesystem::path& filename, const imageheader& header, const memorybudget& memorylimit);
// The budget in a report's words: "the 24034 MiB of memory this machine has".
std::string budgettext(const memorybudget& memorylimit);

// The whole input, for a decoder that reads from memory: its length counted
// against `memorylimit` first. Fails on a read error or a file cut short
// while it is read.
std::vector<std::uint8_t> readwhole(bytesource& input, const std::filesystem::path& filename, const memorybudget& memorylimit);

// Refuses as too large what a decoder would hold whole: `what` names it with
// its verb ("its 4000x3000 pixels need", "a strip of 3000 rows needs").
void checkheld(const std::filesystem::path& filename, const std::string& what, std::uint64_t needed,
               const memorybudget& memorylimit);

// Only the first channel counts, but a pixel must be colour: at least red,
// green and blue. Refuses any other layout, naming it and its channels.
void checkcolour(const std::filesystem::path& filename, const imageheader& header);
// The same refusal, for a reader that knows the layout before the size.
[[noreturn]] void refuselayout(const std::filesystem::path& filename, const char* layout, std::size_t channels);

// A sample of `bits` bits brought to 0-255 with rounding: round(v x 255 / (2^bits - 1)).
constexpr std::uint8_t scalesample(std::uint32_t v, unsigned bits) {
    const std::uint64_t most = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((v * std::uint64_t{255} + most / 2) / most);
}

// An image of the given shape with room for its pixels. Fails with a clear
// report when that room can't be had, before the decoder does any work.
image newimage(const std::filesystem::path& filename, const imageheader& header, const memorybudget& memorylimit);

}  // namespace imagetotxtlib
