// HEIF (HEIC) and AVIF through libheif, with libde265 for HEVC and dav1d
// for AV1. libheif decodes an image whole, so it is decoded into memory
// counted against the limit before the output is touched: the file itself
// (libheif reads it from memory), libheif's planes and the image here.
//
// Rotation, mirroring and the clean-aperture crop are part of a HEIF image:
// they are read from the file's own boxes (heifboxes.cpp) and applied here,
// after the colour conversion, as Debian 12's libheif does; libheif is told
// to leave them, since later versions apply them before converting, which
// moves the chroma of an odd-sized image. Planes handed out as YCbCr are
// converted here (heifcolour.cpp); Debian 12's libheif hands out RGB.

#include <libheif/heif.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "failure.h"
#include "heifboxes.h"
#include "heifcolour.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

// The widest and highest image read: libheif's own limit (1.15 refuses a
// side of 32768 or more), kept on every version.
constexpr std::uint32_t heifmostside = 32767;

struct contextfree {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct handlerelease {
    void operator()(const heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct imagerelease {
    void operator()(const heif_image* image) const noexcept { heif_image_release(image); }
};
struct optionsfree {
    void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

// libheif set up for as long as a file is read (it counts its users).
class heiflibrary {
public:
    heiflibrary() : ok(heif_init(nullptr).code == heif_error_Ok) {}
    heiflibrary(const heiflibrary&) = delete;
    heiflibrary& operator=(const heiflibrary&) = delete;
    ~heiflibrary() {
        if (ok) heif_deinit();
    }
    bool ok;
};

// A failure by libheif's error code: lack of memory, data it can't read
// (another coding, a feature it lacks) and damage are told apart, in the
// same words whichever version says it.
failure heiffailure(const std::filesystem::path& filename, const std::string& format, const heif_error& error) {
    switch (error.code) {
        case heif_error_Memory_allocation_error:
            if (error.subcode == heif_suberror_Security_limit_exceeded)
                return failure(filename, "image too large: beyond the limits of the " + format + " decoder");
            return failure(filename, "not enough memory to decode the image");
        case heif_error_Unsupported_filetype:
        case heif_error_Unsupported_feature:
            return failure(filename, "unsupported " + format + " data: a coding or feature the decoder does not read");
        default: return failure(filename, "damaged " + format + " data: corrupt, cut short or invalid");
    }
}

// Whether a thread can be started now.
void checkthreads(const std::filesystem::path& filename) {
    try {
        std::thread([] {}).join();
    } catch (const std::system_error& error) {
        throw failure(filename, "can't start the decoder's threads: " + systemcause(error.code().value()));
    }
}

std::string sizetext(std::size_t width, std::size_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A plane of `image`, checked to cover `width` x `height` samples of `bytes` bytes.
heifplane planeof(const heif_image* image, heif_channel channel, std::size_t width, std::size_t height, std::size_t bytes) {
    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(image, channel, &stride);
    if (data == nullptr || stride < 0 || static_cast<std::size_t>(stride) < width * bytes ||
        heif_image_get_width(image, channel) < 0 || static_cast<std::size_t>(heif_image_get_width(image, channel)) < width ||
        heif_image_get_height(image, channel) < 0 || static_cast<std::size_t>(heif_image_get_height(image, channel)) < height)
        return {};
    return {data, stride};
}

std::uint8_t to8(int value, int bits) {
    return bits == 8 ? static_cast<std::uint8_t>(value) : scalesample(static_cast<std::uint32_t>(value), static_cast<unsigned>(bits));
}

class heifsource final : public imagesource {
public:
    heifsource(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit, std::string format)
        : filename(filename), format(std::move(format)) {
        // The file whole, for libheif reads from memory.
        const std::vector<std::uint8_t> file = readwhole(input, filename, memorylimit);
        const std::uint64_t length = file.size();

        const heiflayoutresult layout = readheiflayout(file);
        if (!layout.damage.empty()) throw failure(filename, "damaged " + this->format + " data: " + layout.damage);
        if (!layout.unsupported.empty()) throw failure(filename, "unsupported " + this->format + " data: " + layout.unsupported);
        if (layout.layout.sequenceonly)
            throw failure(filename, "unsupported " + this->format + " data: an image sequence with no still image");
        // HEVC and AV1, alone or in a grid: what every build's libheif
        // decodes. Later versions read other codings too (JPEG, JPEG 2000,
        // uncompressed, overlays), with conversions of their own; refused
        // on every build, by name.
        const auto decodable = [](const std::string& type) { return type == "hvc1" || type == "av01"; };
        const std::string& primarytype = layout.layout.primarytype;
        if (!primarytype.empty() && !decodable(primarytype) && primarytype != "grid")
            throw failure(filename, "unsupported " + this->format + " data: an image of type '" + primarytype + "'");
        for (const std::string& type : layout.layout.tiletypes)
            if (!decodable(type)) throw failure(filename, "unsupported " + this->format + " data: grid tiles of type '" + type + "'");
        colour = layout.layout.colour;

        if (!library.ok) throw failure(filename, "not enough memory to decode the image");
        const std::unique_ptr<heif_context, contextfree> context(heif_context_alloc());
        if (!context) throw failure(filename, "not enough memory to decode the image");
        // A grid's tiles decoded two at a time, while this thread waits and
        // before the writing thread starts: the program's two threads'
        // worth of work, and a phone's grid photo in two thirds of the time
        // one at a time takes (1.2 s against 1.8 s for 12 MP, 2 MiB more).
        heif_context_set_max_decoding_threads(context.get(), 2);
        // libheif's own limits no larger than the program's.
        heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(heifmostside) + 1);
#if LIBHEIF_HAVE_VERSION(1, 20, 0)
        if (heif_security_limits* limits = heif_context_get_security_limits(context.get()))
            if (limits->max_total_memory == 0 || limits->max_total_memory > memorylimit.bytes)
                limits->max_total_memory = memorylimit.bytes;
#endif
        heif_error error = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
        if (error.code != heif_error_Ok) throw heiffailure(filename, this->format, error);
        heif_image_handle* handleout = nullptr;
        error = heif_context_get_primary_image_handle(context.get(), &handleout);
        const std::unique_ptr<const heif_image_handle, handlerelease> handle(handleout);
        if (error.code != heif_error_Ok || !handle) throw heiffailure(filename, this->format, error);

        // The image as coded, and as shown once its transformations apply.
        const int codedwidth = heif_image_handle_get_ispe_width(handle.get());
        const int codedheight = heif_image_handle_get_ispe_height(handle.get());
        if (codedwidth <= 0 || codedheight <= 0)
            throw failure(filename, "damaged " + this->format + " data: the image has no size");
        checksize(filename, static_cast<std::uint32_t>(codedwidth), static_cast<std::uint32_t>(codedheight), heifmostside);
        const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
        if (bits < 8 || bits > 16)
            throw failure(filename, "unsupported " + this->format + " data: " + std::to_string(bits) + "-bit samples");
        // Chroma of another depth than luma: libheif 1.15 can't convert it,
        // later versions hand it out; refused on both, before decoding.
        const int chromabits = heif_image_handle_get_chroma_bits_per_pixel(handle.get());
        if (chromabits > 0 && chromabits != bits)
            throw failure(filename, "unsupported " + this->format + " data: colour planes of different depths");

        imageheader coded{static_cast<std::size_t>(codedwidth), static_cast<std::size_t>(codedheight), alpha ? 4u : 3u,
                          alpha ? "truecolour with alpha" : "truecolour"};
        std::size_t width = coded.width, height = coded.height;
        for (const heiftransform& transform : layout.layout.transforms) {
            if (transform.what == heiftransform::kind::rotation && transform.degrees % 180 != 0) std::swap(width, height);
            if (transform.what == heiftransform::kind::crop) {
                const auto crop = cropof(transform.aperture, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
                if (!crop) throw failure(filename, "damaged " + this->format + " data: the clean aperture is outside the image");
                width = static_cast<std::size_t>(crop->right - crop->left + 1);
                height = static_cast<std::size_t>(crop->bottom - crop->top + 1);
            }
        }
        // libheif's own view of the shown size must be the same.
        if (heif_image_handle_get_width(handle.get()) != static_cast<int>(width) ||
            heif_image_handle_get_height(handle.get()) != static_cast<int>(height))
            throw failure(filename, "damaged " + this->format + " data: the image's size and its transformations disagree");
        shape = coded;
        shape.width = width, shape.height = height;

        // libheif and its decoder hold the coded image's planes (the decoded
        // picture, its conversion, a grid's tile), each sample in one byte
        // or two: at most three times the image's samples. An image to be
        // turned, mirrored or cropped is held here too, converted, and once
        // more while it is turned or cropped; an untransformed one is
        // converted row by row as the grid is written.
        const std::uint64_t pixels = std::uint64_t{coded.width} * coded.height;
        const std::uint64_t samples = pixels * coded.channels * (bits > 8 ? 2 : 1);
        const bool copied = std::any_of(layout.layout.transforms.begin(), layout.layout.transforms.end(),
                                        [](const heiftransform& t) { return t.what != heiftransform::kind::mirror; });
        const std::uint64_t here = layout.layout.transforms.empty() ? 0 : copied ? 2 : 1;
        const std::uint64_t held = length + 3 * samples + here * pixels * coded.channels;
        shape.held = held;
        checkheld(filename, "its " + sizetext(coded.width, coded.height) + " pixels need, with the decoder's own memory,", held,
                  memorylimit);

        const std::unique_ptr<heif_decoding_options, optionsfree> options(heif_decoding_options_alloc());
        if (!options) throw failure(filename, "not enough memory to decode the image");
        options->ignore_transformations = 1;  // applied here, from the file's boxes
        options->convert_hdr_to_8bit = 0;     // every bit, scaled here by the rule for every format
        // Not strict: libheif 1.15's strict mode refuses a coded stream's
        // out-of-range colour values, but leaks the decoded picture when it
        // does (found by fuzzing). Not strict, such a value is left
        // unspecified, which the conversion reads as BT.601 at full range.
        options->strict_decoding = 0;
#if LIBHEIF_HAVE_VERSION(1, 23, 0)
        // The planes as coded, in the file's own colour information: later
        // versions otherwise convert them to BT.601 at full range first.
        options->output_image_nclx_profile = nullptr;
        options->output_image_nclx_profile_passthrough = 1;
#endif
        // The decoders start threads of their own: where libde265 can't, libheif
        // waits for it for ever; where dav1d can't, the failure reads as
        // damage. A run that can't start a thread is refused before either.
        checkthreads(filename);
        heif_image* decodedout = nullptr;
        error = heif_decode_image(handle.get(), &decodedout, heif_colorspace_undefined, heif_chroma_undefined, options.get());
        decoded.reset(decodedout);
        if (error.code != heif_error_Ok || !decoded) throw heiffailure(filename, this->format, error);
        checkdecoded(coded, bits, alpha);

        // Untransformed, the rows are converted as they are asked for, from
        // libheif's planes; else the image is converted whole, then turned.
        if (!layout.layout.transforms.empty()) {
            image converted = newimage(filename, coded, memorylimit);
            convertrows(0, coded.height, converted.pixels.data());
            decoded.reset();
            whole = transformed(std::move(converted), layout.layout.transforms, memorylimit);
        }
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        if (decoded)
            convertrows(nextrow, count, pixels);
        else
            std::copy_n(whole.pixels.data() + nextrow * shape.rowbytes(), count * shape.rowbytes(), pixels);
        nextrow += count;
    }

    // libheif has read what it needs; the rest of the file is other items and metadata.
    void finish() override {}

private:
    [[noreturn]] void damaged(const std::string& cause) const {
        throw failure(filename, "damaged " + format + " data: " + cause);
    }

    // Checks that what libheif handed out is the image the file describes
    // (its size, depth and channels) and keeps where its planes are.
    void checkdecoded(const imageheader& coded, int bits, bool alpha) {
        const std::size_t width = coded.width, height = coded.height;
        const heif_colorspace colourspace = heif_image_get_colorspace(decoded.get());
        if (colourspace == heif_colorspace_monochrome) refuselayout(filename, alpha ? "greyscale with alpha" : "greyscale", alpha ? 2 : 1);
        if (colourspace != heif_colorspace_RGB && colourspace != heif_colorspace_YCbCr)
            damaged("the decoder gave no colour image");
        rgb = colourspace == heif_colorspace_RGB;
        const heif_channel colourchannels[] = {rgb ? heif_channel_R : heif_channel_Y, rgb ? heif_channel_G : heif_channel_Cb,
                                               rgb ? heif_channel_B : heif_channel_Cr};
        for (const heif_channel channel : colourchannels)
            if (heif_image_get_bits_per_pixel_range(decoded.get(), channel) != bits)
                throw failure(filename, "unsupported " + format + " data: colour planes of different depths");
        const std::size_t bytes = bits > 8 ? 2 : 1;
        if (alpha) {
            alphabits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_Alpha);
            if (alphabits < 1 || alphabits > 16) damaged("the decoder gave no alpha plane");
            alphaplane = planeof(decoded.get(), heif_channel_Alpha, width, height, alphabits > 8 ? 2 : 1);
            if (alphaplane.data == nullptr) damaged("the decoder's alpha plane is not the image's size");
        }
        int shiftx = 0, shifty = 0;
        if (!rgb) switch (heif_image_get_chroma_format(decoded.get())) {
                case heif_chroma_420: shiftx = shifty = 1; break;
                case heif_chroma_422: shiftx = 1; break;
                case heif_chroma_444: break;
                default: damaged("the decoder gave an unknown chroma layout");
            }
        ycbcr.width = width, ycbcr.height = height, ycbcr.bits = bits;
        ycbcr.chromashiftx = shiftx, ycbcr.chromashifty = shifty;
        const std::size_t chromawidth = (width + shiftx) >> shiftx, chromaheight = (height + shifty) >> shifty;
        ycbcr.y = planeof(decoded.get(), colourchannels[0], width, height, bytes);
        ycbcr.cb = planeof(decoded.get(), colourchannels[1], rgb ? width : chromawidth, rgb ? height : chromaheight, bytes);
        ycbcr.cr = planeof(decoded.get(), colourchannels[2], rgb ? width : chromawidth, rgb ? height : chromaheight, bytes);
        if (ycbcr.y.data == nullptr || ycbcr.cb.data == nullptr || ycbcr.cr.data == nullptr)
            damaged("the decoder's image is not the size the file gives");
        if (rgb) return;
        // The file's colour information, else the coded stream's, as libheif reads it.
        if (colour) {
            ycbcr.hascolour = true;
            ycbcr.matrix = colour->matrix, ycbcr.primaries = colour->primaries, ycbcr.fullrange = colour->fullrange;
        } else {
            heif_color_profile_nclx* stream = nullptr;
            if (heif_image_get_nclx_color_profile(decoded.get(), &stream).code == heif_error_Ok && stream != nullptr) {
                ycbcr.hascolour = true;
                ycbcr.matrix = static_cast<std::uint16_t>(stream->matrix_coefficients);
                ycbcr.primaries = static_cast<std::uint16_t>(stream->color_primaries);
                ycbcr.fullrange = stream->full_range_flag != 0;
                heif_nclx_color_profile_free(stream);
            }
        }
    }

    // Rows `first` to `first + count` of the decoded image, as 8-bit
    // samples, one row after another, into `pixels`.
    void convertrows(std::size_t first, std::size_t count, std::uint8_t* pixels) {
        const std::size_t width = ycbcr.width, channels = shape.channels;
        const int bits = ycbcr.bits;
        const bool wide = bits > 8;
        if (!rgb) row.resize(3 * width);
        for (std::size_t y = first; y < first + count; ++y, pixels += width * channels) {
            if (rgb) {
                // The planes are red, green and blue, as libheif converted them.
                const heifplane* planes[] = {&ycbcr.y, &ycbcr.cb, &ycbcr.cr};
                for (std::size_t x = 0; x < width; ++x)
                    for (int i = 0; i < 3; ++i) pixels[x * channels + i] = to8(planesample(*planes[i], wide, x, y), bits);
            } else {
                ycbcrrow(ycbcr, y, row.data());
                for (std::size_t x = 0; x < width; ++x)
                    for (int i = 0; i < 3; ++i) pixels[x * channels + i] = to8(row[3 * x + i], bits);
            }
            if (channels == 4)
                for (std::size_t x = 0; x < width; ++x) pixels[x * channels + 3] = to8(planesample(alphaplane, alphabits > 8, x, y), alphabits);
        }
    }

    // The image turned, mirrored and cropped as the file says, in its order.
    image transformed(image current, const std::vector<heiftransform>& transforms, const memorybudget& memorylimit) const {
        const std::size_t channels = current.channels;
        for (const heiftransform& transform : transforms) {
            const std::size_t width = current.width, height = current.height;
            const auto at = [&](image& of, std::size_t x, std::size_t y) { return of.pixels.data() + (y * of.width + x) * channels; };
            if (transform.what == heiftransform::kind::mirror) {
                for (std::size_t y = 0; y < height; ++y)
                    for (std::size_t x = 0; x < width; ++x) {
                        const std::size_t tx = transform.lefttoright ? width - 1 - x : x;
                        const std::size_t ty = transform.lefttoright ? y : height - 1 - y;
                        if (ty * width + tx > y * width + x) std::swap_ranges(at(current, x, y), at(current, x, y) + channels, at(current, tx, ty));
                    }
                continue;
            }
            if (transform.what == heiftransform::kind::rotation && transform.degrees == 0) continue;
            imageheader next{width, height, channels, current.layout};
            heifcropbox crop{0, static_cast<std::int64_t>(width) - 1, 0, static_cast<std::int64_t>(height) - 1};
            if (transform.what == heiftransform::kind::rotation) {
                if (transform.degrees != 180) std::swap(next.width, next.height);
            } else {
                crop = *cropof(transform.aperture, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
                next.width = static_cast<std::size_t>(crop.right - crop.left + 1);
                next.height = static_cast<std::size_t>(crop.bottom - crop.top + 1);
            }
            image result = newimage(filename, next, memorylimit);
            for (std::size_t y = 0; y < next.height; ++y)
                for (std::size_t x = 0; x < next.width; ++x) {
                    // Where this pixel comes from, in the image before.
                    std::size_t sx = x, sy = y;
                    if (transform.what == heiftransform::kind::crop) {
                        sx = x + static_cast<std::size_t>(crop.left), sy = y + static_cast<std::size_t>(crop.top);
                    } else if (transform.degrees == 90) {  // anticlockwise
                        sx = width - 1 - y, sy = x;
                    } else if (transform.degrees == 180) {
                        sx = width - 1 - x, sy = height - 1 - y;
                    } else {
                        sx = y, sy = height - 1 - x;
                    }
                    std::copy_n(at(current, sx, sy), channels, at(result, x, y));
                }
            current = std::move(result);
        }
        return current;
    }

    std::filesystem::path filename;
    std::string format;
    std::optional<heifnclx> colour;  // the file's own colour information
    heiflibrary library;             // set up while the decoded image lives
    std::unique_ptr<const heif_image, imagerelease> decoded;  // until converted whole
    bool rgb = false;                // libheif converted it (1.15); else YCbCr planes
    heifycbcr ycbcr;                 // its planes: Y, Cb, Cr or red, green, blue
    heifplane alphaplane;
    int alphabits = 8;
    std::vector<std::uint16_t> row;  // a row converted from YCbCr
    image whole;                     // an image turned, mirrored or cropped
    std::size_t nextrow = 0;
};

bool hasbrand(std::span<const std::uint8_t> ftyp, std::initializer_list<const char*> brands) {
    // The major brand at 8, the compatible ones from 16 on.
    const auto brandat = [&](std::size_t at) {
        return std::any_of(brands.begin(), brands.end(), [&](const char* b) { return std::memcmp(ftyp.data() + at, b, 4) == 0; });
    };
    if (ftyp.size() < 12) return false;
    if (brandat(8)) return true;
    for (std::size_t at = 16; at + 4 <= ftyp.size(); at += 4)
        if (brandat(at)) return true;
    return false;
}

}  // namespace

const char* heifformat(std::span<const std::uint8_t> ftyp) {
    if (ftyp.size() < 12 || std::memcmp(ftyp.data() + 4, "ftyp", 4) != 0) return nullptr;
    // Only the ftyp box's own bytes.
    const std::uint32_t size = std::uint32_t{ftyp[0]} << 24 | std::uint32_t{ftyp[1]} << 16 | std::uint32_t{ftyp[2]} << 8 | ftyp[3];
    if (size >= 12 && size < ftyp.size()) ftyp = ftyp.first(size);
    const std::initializer_list<const char*> avif = {"avif", "avis"};
    const std::initializer_list<const char*> heif = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    const std::initializer_list<const char*> hevc = {"heic", "heix", "heim", "heis", "hevc", "hevx"};
    // Named by its major brand where that names a coding; else by the
    // compatible ones, AVIF first (an AVIF lists the generic "mif1" too).
    if (hasbrand(ftyp.first(12), avif)) return "AVIF";
    if (hasbrand(ftyp.first(12), hevc)) return "HEIF";
    if (hasbrand(ftyp, avif)) return "AVIF";
    if (hasbrand(ftyp, heif)) return "HEIF";
    return nullptr;
}

std::unique_ptr<imagesource> openheif(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit,
                                      const char* format) {
    return std::make_unique<heifsource>(std::move(input), filename, memorylimit, format);
}

}  // namespace imagetotxtlib
