// WebP through libwebp. libwebp has no way to hand out rows as it decodes
// them, so the image is decoded whole, into memory claimed (and checked
// against the limit) from the header, before the output is touched. The file
// is fed to libwebp's incremental decoder block by block, so it is never held
// whole besides what the decoder keeps of it.

#include <webp/decode.h>

#include <algorithm>
#include <string>

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

// How far into the file the header is looked for: the header and the chunks
// before the image data, which hold only metadata, fit in it.
constexpr std::size_t headerlook = std::size_t{64} << 10;

failure webpfailure(const std::filesystem::path& filename, VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return failure(filename, "not enough memory to decode the image");
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return failure(filename, "unsupported WebP data: a feature the decoder does not read");
        case VP8_STATUS_NOT_ENOUGH_DATA:
        case VP8_STATUS_SUSPENDED: return failure(filename, "damaged WebP data: the file ends before the image does");
        default: return failure(filename, "damaged WebP data: corrupt or invalid bitstream");
    }
}

// Owns libwebp's incremental decoder.
class webpdecoder {
public:
    explicit webpdecoder(WebPDecoderConfig& config) : decoder(WebPIDecode(nullptr, 0, &config)) {}
    webpdecoder(const webpdecoder&) = delete;
    webpdecoder& operator=(const webpdecoder&) = delete;
    ~webpdecoder() {
        if (decoder != nullptr) WebPIDelete(decoder);
    }
    WebPIDecoder* decoder;
};

class webpsource final : public imagesource {
public:
    webpsource(bytesource input, const std::filesystem::path& filename, const memorybudget& memorylimit) {
        const auto start = input.peek(headerlook);
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(start.data(), start.size(), &features);
        if (status == VP8_STATUS_NOT_ENOUGH_DATA && start.size() == headerlook)
            throw failure(filename, "unsupported WebP data: more than 64 KiB of metadata before the image");
        if (status != VP8_STATUS_OK) throw webpfailure(filename, status);
        if (features.has_animation) throw failure(filename, "unsupported WebP data: an animation");
        // Sizes as libwebp reads them (16384 a side lossless, 16383 lossy):
        // its own limits, judged by WebPGetFeatures.
        const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
        shape = {width, height, features.has_alpha ? 4u : 3u, features.has_alpha ? "truecolour with alpha" : "truecolour"};

        // Besides the decoded pixels, lossless decoding keeps 4 bytes a pixel
        // of its own, lossy decoding a byte a pixel of alpha; and the decoder
        // keeps what it is given of the file.
        const std::uint64_t pixels = std::uint64_t{width} * height;
        const std::uint64_t inside = features.format == 1 ? (features.has_alpha ? pixels : 0) : 4 * pixels;
        shape.held = pixels * shape.channels + inside + input.length();
        checkheld(filename,
                  "its " + std::to_string(width) + "x" + std::to_string(height) + " pixels need, with the decoder's own memory,",
                  shape.held, memorylimit);
        whole = newimage(filename, shape, memorylimit);

        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) throw failure(filename, "the WebP decoder is of another version");
        // The same output on every build: smooth (fancy) upsampling of the
        // colour planes, in-loop filtering, no dithering, one thread.
        config.options.no_fancy_upsampling = 0;
        config.options.bypass_filtering = 0;
        config.options.dithering_strength = 0;
        config.options.alpha_dithering_strength = 0;
        config.options.use_threads = 0;
        config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = whole.pixels.data();
        config.output.u.RGBA.stride = static_cast<int>(shape.rowbytes());
        config.output.u.RGBA.size = shape.rowbytes() * shape.height;
        const webpdecoder decoder(config);
        if (decoder.decoder == nullptr) throw failure(filename, "not enough memory to decode the image");
        VP8StatusCode progress = VP8_STATUS_SUSPENDED;
        for (auto block = input.take(); !block.empty() && progress == VP8_STATUS_SUSPENDED; block = input.take())
            progress = WebPIAppend(decoder.decoder, block.data(), block.size());
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        if (progress != VP8_STATUS_OK) throw webpfailure(filename, progress);
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        const std::size_t bytes = count * shape.rowbytes();
        std::copy(whole.pixels.data() + next, whole.pixels.data() + next + bytes, pixels);
        next += bytes;
    }

    // What follows the image in the file (metadata) plays no part.
    void finish() override {}

private:
    image whole;
    std::size_t next = 0;  // the first byte not yet handed out
};

}  // namespace

std::unique_ptr<imagesource> openwebp(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit) {
    return std::make_unique<webpsource>(std::move(input), filename, memorylimit);
}

}  // namespace imagetotxtlib
