// The test files' helper, built and run by make.sh only:
//   reference decode FILE.jxl OUT.png   the image as 8-bit samples, decoded by
//       Debian's libjxl with its portable SIMD target (the one the program's
//       own libjxl is built for), through its plainest calls
//   reference jpeg IN.png OUT.jpg       an 8-bit RGB PNG as a baseline JPEG
#include <jxl/decode_cxx.h>
#include <hwy/targets.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

static int decode(const char* in, const char* out) {
    hwy::SetSupportedTargetsForTest(HWY_EMU128);
    std::ifstream file(in, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto decoder = JxlDecoderMake(nullptr);
    JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder.get(), data.data(), data.size());
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<unsigned char> pixels;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(decoder.get(), &info);
            format.num_channels = info.alpha_bits != 0 ? 4 : 3;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder.get(), &format, &size);
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.data(), size);
        } else if (status == JXL_DEC_SUCCESS) {
            break;
        } else if (status != JXL_DEC_FULL_IMAGE) {
            std::fprintf(stderr, "%s: not decoded\n", in);
            return 1;
        }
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
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 1;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    std::FILE* file = std::fopen(out, "wb");
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = image.width, cinfo.image_height = image.height;
    cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (JDIMENSION y = 0; y < image.height; ++y) {
        JSAMPROW row = pixels.data() + y * image.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "jpeg") == 0) return jpeg(argv[2], argv[3]);
    std::fprintf(stderr, "usage: reference decode FILE.jxl OUT.png | reference jpeg IN.png OUT.jpg\n");
    return 2;
}
