// PNG through libpng. libpng reports errors by longjmp, so each stretch of
// libpng calls sits in a small function that holds no C++ object a longjmp
// could skip; it returns false on failure and the caller throws.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

// A colour type's channel layout, as the decoded image has it.
const char* layoutname(png_byte colourtype) {
    switch (colourtype) {
        case PNG_COLOR_TYPE_GRAY: return "greyscale";
        case PNG_COLOR_TYPE_RGB: return "truecolour";
        case PNG_COLOR_TYPE_PALETTE: return "indexed-colour";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
        default: return "truecolour with alpha";
    }
}

// libpng's way of naming a chunk in a report: letters as they are, other bytes in hex.
std::string chunkname(const std::uint8_t* type) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = type[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            name += static_cast<char>(c);
        else
            name += {'[', digits[c >> 4], digits[c & 15], ']'};
    }
    return name;
}

// The chunk after the signature must be IHDR, as the format demands; libpng
// would skip ancillary chunks that come first. `start` is the file's first
// bytes; fewer than 16 pass, for libpng to find the file cut short.
void checkfirstchunk(std::span<const std::uint8_t> start, const std::filesystem::path& filename) {
    if (start.size() < 16 || std::memcmp(&start[12], "IHDR", 4) == 0) return;
    throw failure(filename, "damaged PNG data: " + chunkname(&start[12]) + ": missing IHDR");
}

// Plain data only: libpng's error, read and memory callbacks reach it.
struct pngstate {
    std::jmp_buf jump;
    char message[256];
    bytesource* input;
    bool outofmemory;  // an allocation failed: the error that follows is lack of memory
};

[[noreturn]] void onerror(png_structp png, png_const_charp message) {
    auto* state = static_cast<pngstate*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}

// Warnings concern ancillary chunks that play no part in the pixels.
void onwarning(png_structp, png_const_charp) {}

png_voidp onallocate(png_structp png, png_alloc_size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr) static_cast<pngstate*>(png_get_mem_ptr(png))->outofmemory = true;
    return memory;
}

void onfree(png_structp, png_voidp memory) { std::free(memory); }

void onread(png_structp png, png_bytep data, std::size_t size) {
    auto* state = static_cast<pngstate*>(png_get_io_ptr(png));
    if (state->input->read(data, size) != size) png_error(png, "the file ends before the image does");
}

// Owns libpng's read handle for one image.
class pnghandle {
public:
    explicit pnghandle(pngstate& state, const std::filesystem::path& filename)
        : png(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, onerror, onwarning, &state, onallocate, onfree)),
          info(png ? png_create_info_struct(png) : nullptr) {
        if (info == nullptr) throw failure(filename, "not enough memory to start the PNG decoder");
        png_set_read_fn(png, &state, onread);
        // Damage that libpng calls benign (a bad zlib checksum or extra data
        // after the last row, an IEND with content, ...) is still damage: the
        // pixels may be wrong, so it ends the run.
        png_set_benign_errors(png, 0);
        // A bad checksum on any chunk, critical or ancillary, is damage.
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        // Sizes up to what PNG allows pass libpng, so that a file over
        // pngmostpixels is refused after the header as too large, not as damaged.
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        // Ancillary chunks play no part in the grid: every one but tRNS
        // (text, profiles, eXIf, private chunks, ...) is unknown to libpng and
        // skipped unread, its checksum still verified, so it costs no memory
        // however long it is.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        // So no chunk needs a length limit: what libpng still holds (the
        // palette, tRNS) has a fixed most, and image data streams. 0 lifts
        // it, so that any length the format allows passes.
        png_set_chunk_malloc_max(png, 0);
    }
    pnghandle(const pnghandle&) = delete;
    pnghandle& operator=(const pnghandle&) = delete;
    ~pnghandle() { png_destroy_read_struct(&png, &info, nullptr); }

    png_structp png;
    png_infop info;
};

struct decodeinfo {
    png_uint_32 width;
    png_uint_32 height;
    png_byte channels;
    png_byte colourtype;
    int passes;  // 1, or 7 for an interlaced image
    std::size_t rowbytes;
};

// Reads up to the image data.
bool readinfo(pnghandle& handle, pngstate& state, decodeinfo& header) {
    if (setjmp(state.jump)) return false;
    png_read_info(handle.png, handle.info);
    header.width = png_get_image_width(handle.png, handle.info);
    header.height = png_get_image_height(handle.png, handle.info);
    return true;
}

// Sets the decoder to deliver 8-bit samples in the image's own channel
// layout: no palette lookup, no alpha from tRNS, no gamma. 16-bit samples are
// scaled with rounding, not cut to their high byte.
bool startrows(pnghandle& handle, pngstate& state, decodeinfo& header) {
    png_structp png = handle.png;
    png_infop info = handle.info;
    if (setjmp(state.jump)) return false;
    const png_byte colourtype = png_get_color_type(png, info);
    const png_byte depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_scale_16(png);
    if (depth < 8) {
        if (colourtype == PNG_COLOR_TYPE_GRAY)
            png_set_expand_gray_1_2_4_to_8(png);
        else
            png_set_packing(png);  // palette indices, one per byte
    }
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.channels = png_get_channels(png, info);
    header.colourtype = colourtype;
    header.rowbytes = png_get_rowbytes(png, info);
    return true;
}

// Decodes the next `count` rows; of an interlaced image, the next rows of
// the current pass, as png_read_image calls for them.
bool readband(pnghandle& handle, pngstate& state, std::uint8_t* pixels, std::size_t count, std::size_t rowbytes) {
    png_structp png = handle.png;
    if (setjmp(state.jump)) return false;
    for (std::size_t row = 0; row < count; ++row) png_read_row(png, pixels + row * rowbytes, nullptr);
    return true;
}

// Reads on from the last row to the end, so that damage there (a bad
// checksum, a missing chunk) is caught too. libpng judges the chunks there
// (a second PLTE, a stray IDAT) only when given the info.
bool readend(pnghandle& handle, pngstate& state) {
    if (setjmp(state.jump)) return false;
    png_read_end(handle.png, handle.info);
    return true;
}

failure pngfailure(const std::filesystem::path& filename, const pngstate& state) {
    if (state.input->error() != 0) return failure(filename, systemcause(state.input->error()));
    if (state.outofmemory) return failure(filename, "not enough memory to decode the image");
    return failure(filename, std::string("damaged PNG data: ") + state.message);
}

// Rows as libpng decodes them: one by one, or for an interlaced image into
// memory of its own, which holds the whole image. An interlaced image's rows
// are final only in its last pass, which goes through them in order: the
// earlier passes are decoded at the first band, the last pass band by band.
class pngsource final : public imagesource {
public:
    pngsource(bytesource bytes, const std::filesystem::path& name, const memorybudget& memorylimit)
        : input(std::move(bytes)), filename(name), state{}, handle(state, filename) {
        state.input = &input;
        checkfirstchunk(input.peek(16), filename);
        if (!readinfo(handle, state, info)) throw pngfailure(filename, state);
        checksize(filename, info.width, info.height, mostpixels);
        if (!startrows(handle, state, info)) throw pngfailure(filename, state);
        shape = {info.width, info.height, info.channels, layoutname(info.colourtype)};
        // libpng holds two rows as stored (this one and the one before), at
        // most 8 bytes a pixel; an interlaced image is held whole besides.
        shape.held = 2 * (8 * std::uint64_t{info.width} + 1);
        // Claimed first, so that an image too large for memory fails before any output.
        if (info.passes > 1) {
            whole = newimage(filename, shape, memorylimit);
            shape.held += shape.rowbytes() * std::uint64_t{shape.height};
        }
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        if (info.passes == 1) {
            if (!readband(handle, state, pixels, count, info.rowbytes)) throw pngfailure(filename, state);
        } else {
            std::uint8_t* const image = whole.pixels.data();
            if (next == 0)  // every pass but the last, over the whole image
                for (int pass = 1; pass < info.passes; ++pass)
                    if (!readband(handle, state, image, info.height, info.rowbytes)) throw pngfailure(filename, state);
            std::uint8_t* const rows = image + next * info.rowbytes;
            if (!readband(handle, state, rows, count, info.rowbytes)) throw pngfailure(filename, state);
            std::memcpy(pixels, rows, count * info.rowbytes);
        }
        next += count;
    }

    void finish() override {
        if (!readend(handle, state)) throw pngfailure(filename, state);
    }

private:
    bytesource input;
    std::filesystem::path filename;
    pngstate state;
    pnghandle handle;
    decodeinfo info{};
    image whole;           // an interlaced image's pixels
    std::size_t next = 0;  // the first row not yet handed out
};

}  // namespace

std::unique_ptr<imagesource> openpng(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit) {
    return std::make_unique<pngsource>(std::move(input), filename, memorylimit);
}

}  // namespace imagetotxtlib
