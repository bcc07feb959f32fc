// libFuzzer target: arbitrary bytes through the image reader and the grid
// text, in memory, along the same path the program takes for a file.
//
// Built as the fuzz target (IMAGETOTXT_DIFFERENTIAL), it also holds every PNG
// to a second opinion: libspng, an independent decoder, at its strictest. The
// two must agree on accepting or refusing the file and, when both accept it,
// on every sample; a disagreement is a fault, reported as a crash. A reader
// that accepts damage never crashes, so only this catches it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytesource.h"
#include "gridtext.h"
#include "imagereader.h"

#ifdef IMAGETOTXT_DIFFERENTIAL
#include <spng.h>
#include <zlib.h>
#endif

namespace {

// Keeps each run small and quick under the sanitizers, however large an image
// claims to be: a few hundred bytes of arithmetic-coded JPEG can legitimately
// decode to many megabytes (data cut short by a marker reads as zeros there),
// and a corpus full of such inputs fuzzes at a few runs a second. The
// decoders' paths do not depend on the image being large.
constexpr std::uint64_t memorylimit = std::uint64_t{4} << 20;

class countingsink final : public imagetotxtlib::textsink {
public:
    void write(const char*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

#ifdef IMAGETOTXT_DIFFERENTIAL

// The samples of an accepted image, in the reader's terms: the image's own
// channels, 8 bits each, 16-bit samples scaled with rounding, sub-byte grey
// levels stretched to 0-255 and palette indices left as they are.
struct decoded {
    std::size_t width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> samples;
    bool operator==(const decoded&) const = default;
};

// Why the two decoders may rightly disagree on a file; each a reasoned
// difference, not a fault. Checked in this order.
enum class difference {
    none,
    // The reader refuses images whose pixels exceed its memory limit, which
    // libspng is not given: such a file is not compared.
    overmemorylimit,
    // Ancillary chunks play no part in the grid, so the reader skips them
    // unread, judging only their checksums; libspng also judges what they say,
    ancillarycontent,
    // and keeps them, within limits on their number and size.
    ancillarycache,
    // The reader reads on to the end of the file, so that damage after the
    // last row is refused: a wrong zlib checksum, data beyond what the rows
    // need or after the stream's end, a file that ends inside its IEND chunk.
    // libspng looks for none of these once the rows are complete. Where the
    // reader refuses and libspng accepts, the fault must be confirmed here:
    // zlib inflating the whole stream, and a walk over the chunks.
    afterlastrow,
};

struct spngcloser {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// libspng's error codes for the content of ancillary chunks.
bool isancillarycontent(int error) {
    return (error >= SPNG_EDUP_CHRM && error <= SPNG_EDUP_EXIF && error != SPNG_EDUP_TRNS) ||
           (error >= SPNG_ECHRM && error <= SPNG_EEXIF && error != SPNG_EPLTE_IDX && error != SPNG_ETRNS_COLOR_TYPE &&
            error != SPNG_ETRNS_NO_PLTE);
}

// Whether the file is sound after its last row: the image data, all IDAT
// chunks together, is one zlib stream that inflates to exactly the filtered
// rows the header calls for, and the file goes on to a whole, empty IEND chunk
// with the right checksum.
bool soundafterrows(const std::uint8_t* data, std::size_t size, const spng_ihdr& header) {
    const auto be32 = [](const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    std::vector<std::uint8_t> stream;
    bool ended = false;
    for (std::size_t at = 8; at + 12 <= size && !ended;) {
        const std::uint32_t length = be32(data + at);
        if (length > size - at - 12) break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) stream.insert(stream.end(), data + at + 8, data + at + 8 + length);
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            ended = length == 0 && be32(data + at + 8) == crc32(0, data + at + 4, 4);
        at += 12 + length;
    }
    if (!ended) return false;
    // The filtered rows: one filter byte and the row's bytes, per pass of
    // Adam7 when interlaced.
    const unsigned channels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t bits = std::uint64_t{header.bit_depth} * channels[header.color_type];
    const auto rows = [&](std::uint64_t width, std::uint64_t height) {
        return width == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
    };
    std::uint64_t expected = 0;
    if (header.interlace_method == SPNG_INTERLACE_NONE) {
        expected = rows(header.width, header.height);
    } else {
        const unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
        const unsigned y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int pass = 0; pass < 7; ++pass)
            expected += rows((header.width + dx[pass] - 1 - x0[pass]) / dx[pass],
                             (header.height + dy[pass] - 1 - y0[pass]) / dy[pass]);
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t out[1 << 16];
    std::uint64_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        produced += sizeof out - z.avail_out;
        if (produced > expected) break;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && z.avail_in == 0 && produced == expected;
}

// libspng's verdict: the samples, or the error code that refused the file.
struct opinion {
    std::optional<decoded> image;
    int error = SPNG_OK;
    difference excuse = difference::none;
};

opinion secondopinion(const std::uint8_t* data, std::size_t size) {
    opinion result;
    const std::unique_ptr<spng_ctx, spngcloser> context(spng_ctx_new(0));  // zlib checksums are checked
    spng_ctx* ctx = context.get();
    // Every checksum is checked and any fault is an error; the size limit is
    // the reader's own.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_image_limits(ctx, 1000000, 1000000);
    spng_set_png_buffer(ctx, data, size);
    const auto refused = [&](int error) {
        result.error = error;
        if (isancillarycontent(error)) result.excuse = difference::ancillarycontent;
        if (error == SPNG_ECHUNK_LIMITS) result.excuse = difference::ancillarycache;
        return result;
    };
    spng_ihdr header{};
    if (const int error = spng_get_ihdr(ctx, &header)) return refused(error);
    const std::size_t channels = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                 : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                 : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                         : 1;
    if (std::uint64_t{header.width} * header.height * channels > memorylimit) {
        result.excuse = difference::overmemorylimit;
        return result;
    }
    std::size_t length = 0;
    if (const int error = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &length)) return refused(error);
    std::vector<std::uint8_t> raw(length);
    if (const int error = spng_decode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, 0)) return refused(error);
    if (const int error = spng_decode_chunks(ctx)) return refused(error);  // on to IEND

    decoded image;
    image.width = header.width;
    image.height = header.height;
    image.channels = channels;
    image.samples.reserve(image.width * image.height * channels);
    const unsigned depth = header.bit_depth;
    const std::size_t rowbytes = (image.width * channels * depth + 7) / 8;
    const unsigned most = (1u << depth) - 1;
    for (std::size_t row = 0; row < image.height; ++row) {
        const std::uint8_t* in = raw.data() + row * rowbytes;
        for (std::size_t i = 0; i < image.width * channels; ++i) {
            if (depth == 16) {
                const unsigned v = in[2 * i] << 8 | in[2 * i + 1];
                image.samples.push_back(static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u));
            } else if (depth == 8) {
                image.samples.push_back(in[i]);
            } else {
                const std::size_t bit = i * depth;
                const unsigned v = (in[bit / 8] >> (8 - depth - bit % 8)) & most;
                const bool grey = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
                image.samples.push_back(static_cast<std::uint8_t>(grey ? v * 255u / most : v));
            }
        }
    }
    result.image = std::move(image);
    if (!soundafterrows(data, size, header)) result.excuse = difference::afterlastrow;
    return result;
}

[[noreturn]] void disagree(const std::string& what) {
    std::fprintf(stderr, "the two PNG decoders disagree: %s\n", what.c_str());
    std::abort();
}

void compare(const std::uint8_t* data, std::size_t size, const std::optional<decoded>& ours, const std::string& report) {
    if (size < 8 || data[0] != 0x89 || data[1] != 'P') return;
    const opinion theirs = secondopinion(data, size);
    if (theirs.excuse == difference::afterlastrow && !ours) return;
    if (theirs.excuse != difference::none && theirs.excuse != difference::afterlastrow) return;
    if (ours.has_value() != theirs.image.has_value())
        disagree(ours ? "accepted here, refused by libspng (error " + std::to_string(theirs.error) + ": " +
                            spng_strerror(theirs.error) + ")"
                      : "refused here (" + report + "), accepted by libspng");
    if (ours && *ours != *theirs.image) disagree("both accept the file, with different samples");
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef IMAGETOTXT_DIFFERENTIAL
    std::optional<decoded> ours;
    std::string report;
#endif
    try {
        imagetotxtlib::bytesource input({data, size});
        const imagetotxtlib::image image = imagetotxtlib::readimage(input, "input", memorylimit);
        countingsink sink;
        imagetotxtlib::writegrid(image, sink);
#ifdef IMAGETOTXT_DIFFERENTIAL
        const std::size_t count = image.width * image.height * image.channels;
        ours = decoded{image.width, image.height, image.channels,
                       std::vector<std::uint8_t>(image.pixels.data(), image.pixels.data() + count)};
#endif
    } catch (const std::runtime_error& error) {
        // A clean report is one of the two good endings.
#ifdef IMAGETOTXT_DIFFERENTIAL
        report = error.what();
#endif
    }
#ifdef IMAGETOTXT_DIFFERENTIAL
    compare(data, size, ours, report);
#endif
    return 0;
}
