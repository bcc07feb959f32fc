// The test files' helper, built and run by make.sh only:
//   reference decode FILE.jxl OUT.png   the image decoded by Debian's libjxl
//       with its portable SIMD target (the one the program's own libjxl is
//       built for), through its plainest calls: as 8-bit samples, or, where
//       the image has more bits, each sample rounded to its own depth
//       (round(v x (2^bits - 1)) of libjxl's value in 0-1), stored in a
//       16-bit PNG shifted to its top bits
//   reference jpeg IN.png OUT.jpg       an 8-bit RGB PNG as a baseline JPEG
#include <jxl/decode_cxx.h>
#include <hwy/targets.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds the whole file to libjxl and answers its statuses in a loop until JXL_DEC_SUCCESS, then
// writes one of two PNG kinds: 16-bit through libpng's row calls when `deep` is set, otherwise
// 8-bit through its simplified API. Returns 0 once the PNG is written, 1 on failure.
static int decode(const char* in, const char* out) {
    // Set before any decoder call, since Highway picks its target when the code is first
    // dispatched.
    hwy::SetSupportedTargetsForTest(HWY_EMU128);
    std::ifstream file(in, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto decoder = JxlDecoderMake(nullptr);
    JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder.get(), data.data(), data.size());
    // No more input will follow, so a file cut short ends in the failing branch below instead of
    // waiting for more.
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<unsigned char> pixels;
    bool deep = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(decoder.get(), &info);
            // Channel count and sample type must be settled here, before the buffer is sized from
            // them. Alpha is kept where the image has it.
            format.num_channels = info.alpha_bits != 0 ? 4 : 3;
            // Only integer samples of more than 8 bits take the 16-bit path; images with
            // floating-point samples come out as 8-bit.
            deep = info.bits_per_sample > 8 && info.exponent_bits_per_sample == 0;
            if (deep) format.data_type = JXL_TYPE_FLOAT;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder.get(), &format, &size);
            pixels.resize(size);
            // The decoder writes straight into `pixels`, so the vector must not be resized or
            // moved until the image is complete.
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.data(), size);
        } else if (status == JXL_DEC_SUCCESS) {
            break;
        } else if (status != JXL_DEC_FULL_IMAGE) {
            std::fprintf(stderr, "%s: not decoded\n", in);
            return 1;
        }
    }
    if (deep) {
        std::vector<float> samples(pixels.size() / sizeof(float));
        std::memcpy(samples.data(), pixels.data(), pixels.size());
        std::vector<unsigned char> rows(samples.size() * 2);
        const double most = (1u << info.bits_per_sample) - 1;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Decoded floats can lie slightly outside 0-1; converting a negative one to unsigned
            // would be undefined.
            const double v = samples[i] < 0 ? 0 : samples[i] > 1 ? 1 : samples[i];
            // With 10 bits, `most` is 1023: 0.5 gives 511.5, rounded to the even 512, then shifted
            // left by 6 to 32768, stored as bytes 0x80 0x00.
            const unsigned value = static_cast<unsigned>(std::nearbyint(v * most)) << (16 - info.bits_per_sample);
            // PNG stores 16-bit samples high byte first, whatever the machine's order.
            rows[2 * i] = static_cast<unsigned char>(value >> 8), rows[2 * i + 1] = static_cast<unsigned char>(value);
        }
        std::FILE* file = std::fopen(out, "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop pnginfo = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, pnginfo, info.xsize, info.ysize, 16, format.num_channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, pnginfo);
        for (std::uint32_t y = 0; y < info.ysize; ++y) png_write_row(png, rows.data() + std::size_t{y} * info.xsize * format.num_channels * 2);
        png_write_end(png, pnginfo);
        png_destroy_write_struct(&png, &pnginfo);
        // Buffered output may fail only at closing, so that result decides the exit status.
        return std::fclose(file) == 0 ? 0 : 1;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = info.xsize, image.height = info.ysize;
    image.format = format.num_channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, out, 0, pixels.data(), 0, nullptr) ? 0 : 1;
}

static int jpeg(const char* in, const char* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, in)) return 1;
    // Chosen between the two read calls: PNG_IMAGE_SIZE depends on it, and the read converts to
    // it.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 1;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // Needed before jpeg_create_compress, which may already report errors. The standard handler
    // exits the process on a fatal one, so the calls below return no status to check.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    std::FILE* file = std::fopen(out, "wb");
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = image.width, cinfo.image_height = image.height;
    // jpeg_set_defaults reads the input colour space, so it comes first.
    cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantization values within the 8 bits that baseline JPEG allows.
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (JDIMENSION y = 0; y < image.height; ++y) {
        JSAMPROW row = pixels.data() + y * image.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the last compressed bytes to `file`, which libjpeg leaves open for the caller to
    // close.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "jpeg") == 0) return jpeg(argv[2], argv[3]);
    std::fprintf(stderr, "usage: reference decode FILE.jxl OUT.png | reference jpeg IN.png OUT.jpg\n");
    // 2 marks wrong usage, apart from the 1 of a failed conversion.
    return 2;
}
