/*
 * Decodes a PNG with libspng and then judges the same bytes a second time by hand. The entry point
 * at the end returns early on a refusal or an oversized image; otherwise it converts libspng's raw
 * rows to the reader's samples, then walks the chunks, gathers the IDAT data and inflates it with
 * zlib. That second pass indexes tables and computes row sizes from the header, so it has to run
 * after libspng has accepted that header.
 */
#include "secondopinion.h"

#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace secondopinion {

namespace {

// The first byte is widened before its shift, since a set top bit moved up 24 places would not fit
// an int.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Types 1 and 5 don't exist and hold 0; type 3, palette, has one channel, the index.
const unsigned channelcount[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type

// Whether the image data, all IDAT chunks together, is one zlib stream that
// inflates to exactly the filtered rows the header calls for, and no more.
bool exactimagedata(const std::vector<std::uint8_t>& stream, const spng_ihdr& header) {
    const std::uint64_t bits = std::uint64_t{header.bit_depth} * channelcount[header.color_type];
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 1 + 17 / 8 = 3 bytes. A pass without
    // columns has no rows at all, so not even filter bytes.
    const auto rows = [&](std::uint64_t width, std::uint64_t height) {
        return width == 0 ? 0 : height * (1 + (width * bits + 7) / 8);  // a filter byte and the samples
    };
    std::uint64_t expected = 0;
    if (header.interlace_method == SPNG_INTERLACE_NONE) {
        expected = rows(header.width, header.height);
    } else {
        // First column and row of each interlace pass, and the steps between them. The division
        // below rounds up: in the second pass (start 4, step 8) a width of 5 gives 8 / 8 = 1
        // column, a width of 4 gives 7 / 8 = 0.
        const unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
        const unsigned y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int pass = 0; pass < 7; ++pass)
            expected += rows((header.width + dx[pass] - 1 - x0[pass]) / dx[pass],
                             (header.height + dy[pass] - 1 - y0[pass]) / dy[pass]);
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t out[1 << 16];
    std::uint64_t produced = 0;
    int status = Z_OK;
    // Goes on when produced equals expected, because inflate may still have to read the stream's
    // closing checksum; one byte more ends the loop, however far the data would expand.
    while (status == Z_OK && produced <= expected) {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        produced += sizeof out - z.avail_out;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && z.avail_in == 0 && produced == expected;
}

// Whether the file keeps the rules of the format that libspng leaves
// unchecked (see difference::uncheckedrule).
bool keepsuncheckedrules(const std::uint8_t* data, std::size_t size, const spng_ihdr& header) {
    std::vector<std::uint8_t> stream;
    bool ended = false, inimage = false, afterimage = false;
    int palettes = 0, transparencies = 0;
    std::uint32_t entries = 0;
    const unsigned type = header.color_type;
    for (std::size_t at = 8; at + 12 <= size && !ended;) {
        const std::uint32_t length = be32(data + at);
        // Compared by subtraction, which the loop condition keeps from wrapping. A chunk running
        // past the end leaves `ended` false, so the file fails.
        if (length > size - at - 12) break;
        const auto is = [&](const char* name) { return std::memcmp(data + at + 4, name, 4) == 0; };
        for (int i = 4; i < 8; ++i)  // a chunk type is four ASCII letters
            if ((data[at + i] | 0x20) < 'a' || (data[at + i] | 0x20) > 'z') return false;
        if (is("IDAT")) {
            if (afterimage) return false;
            inimage = true;
            stream.insert(stream.end(), data + at + 8, data + at + 8 + length);
        } else {
            // The first other chunk after an IDAT closes the image data; an IDAT after that is
            // refused.
            afterimage = inimage;
        }
        if (is("PLTE")) {
            entries = length / 3;
            if (++palettes > 1 || inimage || type == 0 || type == 4 || length % 3 != 0 || entries == 0 ||
                entries > 256 || (type == 3 && entries > (1u << header.bit_depth)))
                return false;
        }
        if (is("tRNS")) {
            // Grey needs one 16-bit value, colour three, and a palette image at most one byte per
            // entry of a PLTE already seen. The types with an alpha channel fit no case.
            const bool fits = type == 0 ? length == 2 : type == 2 ? length == 6 : type == 3 && palettes == 1 && length <= entries;
            if (++transparencies > 1 || inimage || !fits) return false;
        }
        // With no data, the checksum covers just the four type bytes.
        if (is("IEND")) ended = length == 0 && be32(data + at + 8) == crc32(0, data + at + 4, 4);
        at += 12 + length;
    }
    return ended && exactimagedata(stream, header);
}

// The samples of libspng's raw output (big-endian, sub-byte samples packed)
// in the reader's terms.
decoded samplesof(const std::vector<std::uint8_t>& raw, const spng_ihdr& header) {
    decoded image;
    image.width = header.width;
    image.height = header.height;
    image.channels = channelcount[header.color_type];
    const unsigned depth = header.bit_depth;
    const std::size_t count = image.width * image.channels;
    // Each row starts on a fresh byte: three 4-bit samples take 2 bytes.
    const std::size_t rowbytes = (count * depth + 7) / 8;
    const unsigned most = (1u << depth) - 1;
    image.samples.reserve(count * image.height);
    for (std::size_t row = 0; row < image.height; ++row) {
        const std::uint8_t* in = raw.data() + row * rowbytes;
        for (std::size_t i = 0; i < count; ++i) {
            if (depth == 16) {
                const unsigned v = in[2 * i] << 8 | in[2 * i + 1];
                // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129
                // gives 65662 / 65535 = 1.
                image.samples.push_back(static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u));
            } else if (depth == 8) {
                image.samples.push_back(in[i]);
            } else {
                const std::size_t bit = i * depth;
                // The leftmost sample sits in the highest bits: at depth 2, sample 1 starts at bit
                // 2 and is shifted down by 4.
                const unsigned v = (in[bit / 8] >> (8 - depth - bit % 8)) & most;
                const bool grey = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
                // Exact, as 1, 3 and 15 all divide 255: a 2-bit grey 2 becomes 170, while a
                // palette index 2 stays 2.
                image.samples.push_back(static_cast<std::uint8_t>(grey ? v * 255u / most : v));
            }
        }
    }
    return image;
}

struct spngcloser {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

}  // namespace

opinion of(const std::uint8_t* data, std::size_t size, std::uint64_t memorylimit) {
    opinion result;
    const std::unique_ptr<spng_ctx, spngcloser> context(spng_ctx_new(0));  // zlib checksums are checked
    spng_ctx* ctx = context.get();
    // Every chunk's checksum is checked and any fault is an error; the size
    // limit is the reader's own.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_image_limits(ctx, 1000000, 1000000);
    spng_set_png_buffer(ctx, data, size);
    const auto refused = [&](int error) {
        result.refusal = std::to_string(error) + ": " + spng_strerror(error);
        if (error == SPNG_ECHUNK_LIMITS) result.excuse = difference::ancillarycache;
        return result;
    };
    spng_ihdr header{};
    if (const int error = spng_get_ihdr(ctx, &header)) return refused(error);
    // Checked before the raw buffer is allocated. It counts one byte a sample, so 16-bit raw data
    // may take twice the limit.
    if (std::uint64_t{header.width} * header.height * channelcount[header.color_type] > memorylimit) {
        result.excuse = difference::overmemorylimit;
        return result;
    }
    std::size_t length = 0;
    if (const int error = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &length)) return refused(error);
    std::vector<std::uint8_t> raw(length);
    if (const int error = spng_decode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, 0)) return refused(error);
    if (const int error = spng_decode_chunks(ctx)) return refused(error);  // on to IEND
    result.image = samplesof(raw, header);
    // The image stays in the result beside the excuse, so samples can still be compared when the
    // reader accepts the file too.
    if (!keepsuncheckedrules(data, size, header)) result.excuse = difference::uncheckedrule;
    return result;
}

}  // namespace secondopinion
