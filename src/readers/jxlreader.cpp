// JPEG XL through libjxl's decoder. The library is built here from one
// version's source, its SIMD code compiled for one portable target, without
// fused multiply-add, on every build: a lossy image's pixels then come out
// the same on every processor, where the library's own choice of target
// by processor gives results that differ by one in the last bit.
//
// libjxl decodes the whole frame in one call and hands out its rows as they
// are ready, in no fixed order, so they are kept here as 8-bit samples
// until the grid asks for them. libjxl holds its own planes of the frame
// meanwhile: all of it is counted against the limit before anything is
// decoded. Its threads are off: it decodes on the decoding thread alone.

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

// The container's signature box, and the bare codestream's first bytes.
constexpr std::array<std::uint8_t, 12> jxlcontainer{0, 0, 0, 12, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'};
constexpr std::array<std::uint8_t, 2> jxlcodestream{0xFF, 0x0A};

// What libjxl holds while it decodes, per pixel and channel of the image
// (colours and extra channels, alpha or other, which it decodes all the
// same): its planes of the frame in integers and floats and their copies,
// the row buffers that feed the pixels out. Measured on 12-megapixel
// images, lossy and lossless, with and without alpha, of noise and of
// photographs: from 4 bytes (lossless) to 13 (where the coding squeezes a
// channel into levels, as lossy alpha is), rounded up.
constexpr std::uint64_t decoderbytespersample = 16;

class jxlsource final : public imagesource {
public:
    jxlsource(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit)
        : filename(filename) {
        // The file whole: libjxl reads the codestream from memory.
        const std::vector<std::uint8_t> file = readwhole(input, filename, memorylimit);
        const std::uint64_t length = file.size();

        const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
        if (!decoder) throw failure(filename, "not enough memory to decode the image");
        // The image as shown: the orientation in the header is part of it,
        // and libjxl applies it (the default, said here). Layers and frames
        // of a still image are composited into one (the default too).
        if (JxlDecoderSetKeepOrientation(decoder.get(), JXL_FALSE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetCoalescing(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
            JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
                JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
            throw failure(filename, "not enough memory to decode the image");
        // The whole file is given, and not closed: where the codestream goes
        // on past it, libjxl asks for more, which tells a file cut short
        // apart from one corrupt.

        JxlBasicInfo info{};
        bool decoded = false;
        while (!decoded) {
            switch (JxlDecoderProcessInput(decoder.get())) {
                case JXL_DEC_BASIC_INFO:
                    if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) damaged("corrupt or invalid header");
                    startimage(info, length, memorylimit);
                    break;
                case JXL_DEC_COLOR_ENCODING: checkcolours(decoder.get(), info); break;
                case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                    // 8-bit samples as libjxl rounds them; deeper ones as
                    // floats, rounded here to their own depth.
                    const JxlPixelFormat format{static_cast<std::uint32_t>(shape.channels), bits <= 8 ? JXL_TYPE_UINT8 : JXL_TYPE_FLOAT,
                                                JXL_NATIVE_ENDIAN, 0};
                    if (JxlDecoderSetImageOutCallback(decoder.get(), &format, bits <= 8 ? takebytes : takefloats, this) !=
                        JXL_DEC_SUCCESS)
                        damaged("corrupt or invalid frame");
                    break;
                }
                case JXL_DEC_FULL_IMAGE: decoded = true; break;
                case JXL_DEC_NEED_MORE_INPUT: damaged("the file ends before the image does");
                case JXL_DEC_ERROR: damaged("corrupt or invalid codestream");
                default: damaged("corrupt or invalid codestream");  // an event not asked for
            }
        }
        // Every pixel handed out once, and nothing outside the image.
        if (outside || delivered != std::uint64_t{shape.width} * shape.height)
            damaged("the decoder gave other pixels than the image has");
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        std::copy_n(whole.pixels.data() + nextrow * shape.rowbytes(), count * shape.rowbytes(), pixels);
        nextrow += count;
    }

    // libjxl has read the image; what follows it is metadata or other frames' data.
    void finish() override {}

private:
    [[noreturn]] void damaged(const std::string& cause) const {
        throw failure(filename, "damaged JPEG XL data: " + cause);
    }
    [[noreturn]] void unsupported(const std::string& cause) const {
        throw failure(filename, "unsupported JPEG XL data: " + cause);
    }

    void startimage(const JxlBasicInfo& info, std::uint64_t length, const memorybudget& memorylimit) {
        if (info.have_animation) unsupported("an animation");
        if (info.xsize == 0 || info.ysize == 0) damaged("the image has no size");
        // The size as shown: libjxl gives it turned where the orientation turns the image.
        const std::uint32_t width = info.xsize, height = info.ysize;
        checksize(filename, width, height, mostpixels);
        const bool alpha = info.alpha_bits != 0;
        if (info.num_color_channels != 3)
            refuselayout(filename, alpha ? "greyscale with alpha" : "greyscale", info.num_color_channels + (alpha ? 1 : 0));
        // Samples in floats are brought to 0-255 through 16 bits, as a
        // 16-bit image's are; integers from their own depth.
        if (info.exponent_bits_per_sample != 0)
            bits = 16;
        else if (info.bits_per_sample >= 1 && info.bits_per_sample <= 16)
            bits = info.bits_per_sample;
        else
            unsupported(std::to_string(info.bits_per_sample) + "-bit samples");
        if (alpha) alphabits = info.alpha_exponent_bits != 0 ? 16 : std::clamp(info.alpha_bits, 1u, 16u);
        shape = {width, height, alpha ? 4u : 3u, alpha ? "truecolour with alpha" : "truecolour"};
        const std::uint64_t pixels = std::uint64_t{width} * height;
        const std::uint64_t channels = std::uint64_t{info.num_color_channels} + info.num_extra_channels;
        // Saturated, and so refused, where a header claims more channels than can be counted.
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 2;
        shape.held = channels > most / decoderbytespersample / pixels ? most : length + decoderbytespersample * channels * pixels;
        checkheld(filename, "its " + std::to_string(width) + "x" + std::to_string(height) + " pixels need, with the decoder's own memory,",
                  shape.held + pixels * shape.channels, memorylimit);
        whole = newimage(filename, shape, memorylimit);
    }

    // A lossy image is coded in the format's own colour space and turned
    // back into the image's on decoding. libjxl does that without colour
    // management only where the image's colours are described by a known
    // encoding; where an ICC profile describes them, it would hand out
    // other colours (linear sRGB), and the image is refused.
    void checkcolours(const JxlDecoder* decoder, const JxlBasicInfo& info) const {
        if (info.uses_original_profile) return;  // as coded, in the image's own colours
        JxlColorEncoding original{}, data{};
        if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) != JXL_DEC_SUCCESS ||
            JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) != JXL_DEC_SUCCESS ||
            std::memcmp(&original, &data, sizeof original) != 0)
            unsupported("lossy colours described by an ICC profile, which only colour management reproduces");
    }

    // Where a run of `count` pixels at (x, y) goes in the image; null, and
    // noted, where any of it falls outside.
    std::uint8_t* place(std::size_t x, std::size_t y, std::size_t count) {
        if (y >= shape.height || x > shape.width || count > shape.width - x) {
            outside = true;
            return nullptr;
        }
        delivered += count;
        return whole.pixels.data() + (y * shape.width + x) * shape.channels;
    }

    static void takebytes(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
        auto* source = static_cast<jxlsource*>(opaque);
        if (std::uint8_t* to = source->place(x, y, count))
            std::memcpy(to, pixels, count * source->shape.channels);
    }

    // round(v x (2^bits - 1)) of a sample in 0-1, then to 0-255 by the rule for every format.
    static void takefloats(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
        auto* source = static_cast<jxlsource*>(opaque);
        std::uint8_t* to = source->place(x, y, count);
        if (to == nullptr) return;
        const auto* from = static_cast<const float*>(pixels);
        const std::size_t channels = source->shape.channels;
        for (std::size_t i = 0; i < count * channels; ++i) {
            const unsigned bits = i % channels == 3 ? source->alphabits : source->bits;
            const double v = std::clamp(static_cast<double>(from[i]), 0.0, 1.0) * static_cast<double>((std::uint32_t{1} << bits) - 1);
            to[i] = scalesample(static_cast<std::uint32_t>(std::nearbyint(v)), bits);
        }
    }

    std::filesystem::path filename;
    unsigned bits = 8;            // the depth the colour samples are rounded to
    unsigned alphabits = 8;       // and the alpha samples
    image whole;                  // the image, as libjxl hands it out
    std::uint64_t delivered = 0;  // pixels handed out so far
    bool outside = false;         // some handed out beyond the image
    std::size_t nextrow = 0;
};

}  // namespace

bool isjxl(std::span<const std::uint8_t> start) {
    return startswith(start, jxlcodestream) || startswith(start, jxlcontainer);
}

std::unique_ptr<imagesource> openjxl(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit) {
    return std::make_unique<jxlsource>(std::move(input), filename, memorylimit);
}

}  // namespace imagetotxtlib
