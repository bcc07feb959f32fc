// Times the whole program on photo-like images against two references, each
// run a separate process so that its peak memory is its own, all kinds of run
// interleaved at random in one session, since the machine is shared and noisy:
//   floor:   the whole image decoded into one buffer, then as many bytes as
//            the grid has written to a file (what a non-streaming program
//            can't avoid);
//   decoder: the decoder alone, streaming: row by row into one row buffer,
//            nothing written (what no program using this decoder can beat).
//
//
// With --wine DIR, the Windows build in DIR (imagetotxt.exe and
// imagetotxt-writefloor.exe) is timed under Wine beside the Linux one, on the
// 12 MP PNG and JPEG, each net of its start-up (a run on a 1-pixel image),
// and against each platform's write floor (the grid's bytes written by a bare
// loop of write or WriteFile, net of a run that writes nothing).
//
//   imagetotxt-bench [--wine DIR] [google benchmark flags]
//   imagetotxt-bench --floor IMAGE BYTES OUTPUT   (one floor run)
//   imagetotxt-bench --write BYTES OUTPUT         (one write floor run)
//   imagetotxt-bench --decoder IMAGE              (one decoder run)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jxl/decode_cxx.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "writefloor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path workdir = fs::absolute("imagetotxt-bench");

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "imagetotxt-bench: %s\n", what.c_str());
    std::exit(1);
}

struct testimage {
    const char* name;
    unsigned width, height;
    enum kind { png, interlaced, jpeg, tiff, webp, heic, heicgrid, avif, jxllossy, jxllossless } format;
    int tiffcompression = COMPRESSION_LZW;
    fs::path dir() const { return workdir / name; }
    fs::path file() const { return dir() / "image.png"; }  // the program reads any format by that name
};
bool heif(testimage::kind format) {
    return format == testimage::heic || format == testimage::heicgrid || format == testimage::avif;
}
bool jxl(testimage::kind format) { return format == testimage::jxllossy || format == testimage::jxllossless; }

// 48 MP is the 12 MP picture stacked four times: the same content, four times the rows.
const testimage images[] = {
    {"2mp", 2000, 1000, testimage::png},
    {"12mp", 4000, 3000, testimage::png},
    {"48mp", 4000, 12000, testimage::png},
    {"12mp-interlaced", 4000, 3000, testimage::interlaced},
    {"12mp-jpeg", 4000, 3000, testimage::jpeg},
    {"12mp-tiff", 4000, 3000, testimage::tiff},
    {"12mp-deflate-tiff", 4000, 3000, testimage::tiff, COMPRESSION_ADOBE_DEFLATE},
    {"12mp-webp", 4000, 3000, testimage::webp},
    {"12mp-heic", 4000, 3000, testimage::heic},
    {"12mp-heic-grid", 4000, 3000, testimage::heicgrid},
    {"12mp-avif", 4000, 3000, testimage::avif},
    {"12mp-jxl", 4000, 3000, testimage::jxllossy},
    {"12mp-jxl-lossless", 4000, 3000, testimage::jxllossless},
};

// Smooth shapes, gradients and sensor-like noise: compresses and spreads its
// values roughly as a photograph does. Always the same bytes; the pattern
// repeats every 3000 rows.
class photo {
public:
    explicit photo(unsigned width) : width(width), row(width * 3) {}
    const std::uint8_t* next() {
        if (y % 3000 == 0) random.seed(12345);
        const double v = (y % 3000) / 3000.0;
        for (unsigned x = 0; x < width; ++x) {
            const double u = x / double(width);
            const double shape = 60 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u) +
                                 40 * std::sin(23.0 * u * v) + 90 * std::exp(-40 * ((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)));
            for (int k = 0; k < 3; ++k) {
                const double level = 128 + shape * (1.0 - 0.2 * k) + 50 * (v - u) * (k - 1) + noise(random);
                row[x * 3 + k] = static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0));
            }
        }
        ++y;
        return row.data();
    }

private:
    unsigned width;
    unsigned y = 0;
    std::vector<std::uint8_t> row;
    std::mt19937 random;
    std::normal_distribution<double> noise{0.0, 3.0};
};

void writepng(const testimage& image, std::FILE* file) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const bool interlaced = image.format == testimage::interlaced;
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (interlaced) {
        std::vector<std::uint8_t> pixels(std::size_t{image.width} * image.height * 3);
        std::vector<png_bytep> rows(image.height);
        photo source(image.width);
        for (unsigned y = 0; y < image.height; ++y) {
            rows[y] = pixels.data() + std::size_t{y} * image.width * 3;
            std::memcpy(rows[y], source.next(), image.width * 3);
        }
        png_write_image(png, rows.data());
    } else {
        photo source(image.width);
        for (unsigned y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(source.next()));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

// Baseline, quality 90, 4:2:0: what cameras and most tools write.
void writejpeg(const testimage& image, std::FILE* file) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    photo source(image.width);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(source.next());
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

// LZW (or Deflate) in strips of 16 rows, as image tools write TIFF by
// default, with the horizontal predictor that makes them worth their while
// on photographs.
void writetiff(const testimage& image, const fs::path& file) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    if (tiff == nullptr) fail("can't create " + file.string());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, image.tiffcompression);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    photo source(image.width);
    for (unsigned y = 0; y < image.height; ++y)
        if (TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(source.next()), y, 0) < 0) fail("can't write " + file.string());
    TIFFClose(tiff);
}

// Lossy, quality 80: what web pages carry.
void writewebp(const testimage& image, std::FILE* file) {
    std::vector<std::uint8_t> pixels(std::size_t{image.width} * image.height * 3);
    photo source(image.width);
    for (unsigned y = 0; y < image.height; ++y)
        std::memcpy(pixels.data() + std::size_t{y} * image.width * 3, source.next(), image.width * 3);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGB(pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                           static_cast<int>(image.width * 3), 80, &out);
    if (size == 0 || std::fwrite(out, 1, size, file) != size) fail("can't write the WebP image");
    WebPFree(out);
}

// Lossy HEVC or AV1 at quality 80, 4:2:0, through libheif's encoders (x265,
// libaom, as Debian's libheif has them): one coded image of WIDTH x HEIGHT
// from the picture's rows (each WIDTH wide, from column LEFT on) FIRST on.
void writeheif(bool av1, const std::vector<std::uint8_t>& picture, unsigned picturewidth, unsigned left, unsigned first,
               unsigned width, unsigned height, const fs::path& file) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder).code != heif_error_Ok)
        fail("no HEIF encoder");
    heif_encoder_set_lossy_quality(encoder, 80);
    if (av1) heif_encoder_set_parameter_integer(encoder, "speed", 8);  // libaom at its default speed takes minutes
    heif_image* pixels = nullptr;
    heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &pixels);
    heif_image_add_plane(pixels, heif_channel_interleaved, static_cast<int>(width), static_cast<int>(height), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(pixels, heif_channel_interleaved, &stride);
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(plane + std::size_t(y) * stride, picture.data() + (std::size_t(first + y) * picturewidth + left) * 3, width * 3);
    if (heif_context_encode_image(context, pixels, encoder, nullptr, nullptr).code != heif_error_Ok ||
        heif_context_write_to_file(context, file.c_str()).code != heif_error_Ok)
        fail("can't write " + file.string());
    heif_image_release(pixels);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

// The picture, one coded image; or, as a phone writes a photo, a grid of
// 512 x 512 HEVC tiles cut to the image's size, the grid put together
// around the tiles by the test files' own assembler (libheif 1.15 writes
// no grid).
void writeheif(const testimage& image, const fs::path& file) {
    const unsigned tile = 512;
    const bool grid = image.format == testimage::heicgrid;
    const unsigned columns = grid ? (image.width + tile - 1) / tile : 1, rows = grid ? (image.height + tile - 1) / tile : 1;
    const unsigned width = grid ? columns * tile : image.width, height = grid ? rows * tile : image.height;
    std::vector<std::uint8_t> picture(std::size_t(width) * height * 3);
    photo source(width);
    for (unsigned y = 0; y < height; ++y) std::memcpy(picture.data() + std::size_t(y) * width * 3, source.next(), width * 3);
    if (!grid) return writeheif(image.format == testimage::avif, picture, width, 0, 0, width, height, file);
    std::string command = "python3 '" IMAGETOTXT_SOURCE_DIR "/tests/data/heif/assemble.py' '" + file.string() + "' " +
                          std::to_string(columns) + " " + std::to_string(rows) + " " + std::to_string(image.width) + " " +
                          std::to_string(image.height) + " --tilesize " + std::to_string(tile) + " " + std::to_string(tile);
    std::vector<fs::path> tiles;
    for (unsigned row = 0; row < rows; ++row)
        for (unsigned column = 0; column < columns; ++column) {
            tiles.push_back(image.dir() / ("tile" + std::to_string(tiles.size()) + ".heic"));
            writeheif(false, picture, width, column * tile, row * tile, tile, tile, tiles.back());
            command += " '" + tiles.back().string() + "'";
        }
    if (std::system(command.c_str()) != 0) fail("can't assemble the grid " + file.string());
    for (const fs::path& written : tiles) fs::remove(written);
}

// JPEG XL through Debian's encoder (cjxl): lossy at its default distance
// of 1 (visually lossless, as editors export), or lossless at a fast effort.
void writejxl(const testimage& image, const fs::path& file) {
    const fs::path png = image.dir() / "source.png";
    std::FILE* source = std::fopen(png.c_str(), "wb");
    if (source == nullptr) fail("can't create " + png.string());
    writepng(testimage{image.name, image.width, image.height, testimage::png}, source);
    if (std::fclose(source) != 0) fail("can't write " + png.string());
    const std::string options = image.format == testimage::jxllossless ? "-d 0 -e 3" : "-d 1";
    const std::string command = "cjxl " + options + " '" + png.string() + "' '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) fail("cjxl could not write " + file.string() + " (Debian: libjxl-tools)");
    fs::remove(png);
}

void make(const testimage& image) {
    if (fs::exists(image.file())) return;
    fs::create_directories(image.dir());
    const fs::path partial = image.dir() / "image.partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) fail("can't create " + partial.string());
    if (image.format == testimage::jpeg)
        writejpeg(image, file);
    else if (image.format == testimage::webp)
        writewebp(image, file);
    else if (image.format != testimage::tiff && !heif(image.format) && !jxl(image.format))
        writepng(image, file);
    if (std::fclose(file) != 0) fail("can't write " + partial.string());
    if (image.format == testimage::tiff) writetiff(image, partial);
    if (heif(image.format)) writeheif(image, partial);
    if (jxl(image.format)) writejxl(image, partial);
    fs::rename(partial, image.file());
}

// What a floor or decoder run decoded.
struct decoded {
    std::size_t rowbytes = 0;
    std::size_t rows = 0;
};

// The image's format, from its first bytes.
testimage::kind formatof(const char* input) {
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) fail(std::string("can't open ") + input);
    unsigned char start[12] = {};
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    if (got >= 2 && start[0] == 0xFF && start[1] == 0xD8) return testimage::jpeg;
    if (got >= 2 && (start[0] == 'I' || start[0] == 'M') && start[1] == start[0]) return testimage::tiff;
    if (got == 12 && std::memcmp(start + 8, "WEBP", 4) == 0) return testimage::webp;
    if ((got >= 2 && start[0] == 0xFF && start[1] == 0x0A) || (got == 12 && std::memcmp(start + 4, "JXL ", 4) == 0))
        return testimage::jxllossy;
    if (got == 12 && std::memcmp(start + 4, "ftyp", 4) == 0)
        return std::memcmp(start + 8, "avif", 4) == 0 ? testimage::avif : testimage::heic;
    return testimage::png;
}

// libwebp decodes whole images only: the decoder's run is the same either way.
decoded decodewebp(const char* input) {
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) fail(std::string("can't open ") + input);
    std::vector<std::uint8_t> bytes(fs::file_size(input));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail(std::string("can't read ") + input);
    std::fclose(file);
    int width = 0, height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) fail("not a WebP image");
    decoded result{std::size_t(width) * 3, std::size_t(height)};
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[result.rowbytes * result.rows]);
    if (WebPDecodeRGBInto(bytes.data(), bytes.size(), pixels.get(), result.rowbytes * result.rows,
                          static_cast<int>(result.rowbytes)) == nullptr)
        fail("can't decode the WebP image");
    benchmark::DoNotOptimize(pixels.get());
    return result;
}

// libheif decodes whole images only, into RGB: the decoder's run is the same either way.
decoded decodeheif(const char* input) {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* pixels = nullptr;
    if (heif_context_read_from_file(context, input, nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok ||
        heif_decode_image(handle, &pixels, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code != heif_error_Ok)
        fail(std::string("can't decode ") + input);
    decoded result{std::size_t(heif_image_get_width(pixels, heif_channel_interleaved)) * 3,
                   std::size_t(heif_image_get_height(pixels, heif_channel_interleaved))};
    int stride = 0;
    benchmark::DoNotOptimize(heif_image_get_plane_readonly(pixels, heif_channel_interleaved, &stride));
    heif_image_release(pixels);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return result;
}

// libjxl decodes a whole frame at once: into one RGB buffer, on one thread,
// as the program has it.
decoded decodejxl(const char* input) {
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) fail(std::string("can't open ") + input);
    std::vector<std::uint8_t> bytes(fs::file_size(input));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail(std::string("can't read ") + input);
    std::fclose(file);
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size());
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    decoded result;
    std::unique_ptr<std::uint8_t[]> pixels;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info{};
            JxlDecoderGetBasicInfo(decoder.get(), &info);
            result = {std::size_t{info.xsize} * 3, info.ysize};
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            pixels.reset(new std::uint8_t[result.rowbytes * result.rows]);
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.get(), result.rowbytes * result.rows);
        } else if (status == JXL_DEC_SUCCESS) {
            break;
        } else if (status != JXL_DEC_FULL_IMAGE) {
            fail(std::string("can't decode ") + input);
        }
    }
    benchmark::DoNotOptimize(pixels.get());
    return result;
}

// Strip by strip through libtiff's scanline reading.
decoded decodetiff(const char* input, bool whole) {
    TIFF* tiff = TIFFOpen(input, "rm");
    if (tiff == nullptr) fail(std::string("can't open ") + input);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    decoded result{std::size_t(width) * 3, height};
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[result.rowbytes * (whole ? result.rows : 1)]);
    for (std::uint32_t row = 0; row < height; ++row)
        if (TIFFReadScanline(tiff, pixels.get() + (whole ? row * result.rowbytes : 0), row, 0) < 0) fail("can't decode the TIFF image");
    TIFFClose(tiff);
    benchmark::DoNotOptimize(pixels.get());
    return result;
}

// Decodes `input`: into one buffer holding the whole image when `whole`,
// else row by row into one row buffer.
decoded decode(const char* input, bool whole) {
    const testimage::kind format = formatof(input);
    if (format == testimage::webp) return decodewebp(input);
    if (format == testimage::tiff) return decodetiff(input, whole);
    if (heif(format)) return decodeheif(input);
    if (jxl(format)) return decodejxl(input);
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) fail(std::string("can't open ") + input);
    decoded result;
    std::unique_ptr<std::uint8_t[]> pixels;  // not zeroed, as a decoder's own buffer
    if (format == testimage::jpeg) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        result.rowbytes = std::size_t{cinfo.output_width} * cinfo.output_components;
        result.rows = cinfo.output_height;
        pixels.reset(new std::uint8_t[result.rowbytes * (whole ? result.rows : 1)]);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.get() + (whole ? cinfo.output_scanline * result.rowbytes : 0);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    } else {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_read_info(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        result.rowbytes = png_get_rowbytes(png, info);
        result.rows = png_get_image_height(png, info);
        if (passes > 1) whole = true;  // no row is final before the last pass
        pixels.reset(new std::uint8_t[result.rowbytes * (whole ? result.rows : 1)]);
        if (whole) {
            std::vector<png_bytep> rows(result.rows);
            for (std::size_t row = 0; row < result.rows; ++row) rows[row] = pixels.get() + row * result.rowbytes;
            png_read_image(png, rows.data());
        } else {
            for (std::size_t row = 0; row < result.rows; ++row) png_read_row(png, pixels.get(), nullptr);
        }
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
    }
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.get());
    return result;
}

// One floor run: the whole image decoded, then `bytes` bytes of text written
// to `output` through a 1 MiB buffer.
int floormain(const char* input, std::uintmax_t bytes, const char* output) {
    decode(input, true);
    if (!writefloor(output, bytes)) fail(std::string("can't write ") + output);
    return 0;
}

struct measurement {
    double seconds;
    double peakmib;
};

// Runs `argv` in `dir` as a child process.
measurement runchild(const fs::path& dir, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // Each run starts with no dirty pages of earlier runs' output, which the
    // kernel would make it write back.
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("run of " + argv[0] + " in " + dir.string() + " failed");
    return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss / 1024.0};
}

std::string self;
std::map<std::string, std::uintmax_t> gridbytes;

void record(benchmark::State& state, const measurement& run) {
    state.SetIterationTime(run.seconds);
    state.counters["peak_MiB"] = run.peakmib;
}

void conversion(benchmark::State& state, const testimage* image) {
    for (auto _ : state) {
        fs::remove(image->dir() / "image.txt");
        record(state, runchild(image->dir(), {IMAGETOTXT_PROGRAM}));
    }
}

void floorrun(benchmark::State& state, const testimage* image) {
    for (auto _ : state) {
        fs::remove(image->dir() / "floor.txt");
        record(state, runchild(image->dir(), {self, "--floor", image->file().string(),
                                              std::to_string(gridbytes[image->name]), "floor.txt"}));
    }
}

void decoderrun(benchmark::State& state, const testimage* image) {
    for (auto _ : state) record(state, runchild(image->dir(), {self, "--decoder", image->file().string()}));
}

// The Windows build under Wine, beside the Linux one.
fs::path winedir;
const char* wine() {
    const char* given = std::getenv("WINE");
    return given != nullptr ? given : "/usr/lib/wine/wine64";
}
const testimage onepixel{"1px", 1, 1, testimage::png};  // start-up: nothing to decode or write

void wineconversion(benchmark::State& state, const testimage* image) {
    for (auto _ : state) {
        fs::remove(image->dir() / "image.txt");
        record(state, runchild(image->dir(), {wine(), (winedir / "imagetotxt.exe").string()}));
    }
}

// The write floor of `image`'s grid, or of nothing for the 1-pixel image;
// the Windows grid has a CR more per row.
std::uintmax_t writebytes(const testimage* image, bool windows) {
    return image == &onepixel ? 0 : gridbytes[image->name] + (windows ? image->height : 0);
}

void linuxwrite(benchmark::State& state, const testimage* image) {
    for (auto _ : state) {
        fs::remove(image->dir() / "floor.txt");  // truncating it would be timed too
        record(state, runchild(image->dir(), {self, "--write", std::to_string(writebytes(image, false)), "floor.txt"}));
    }
}

void winewrite(benchmark::State& state, const testimage* image) {
    for (auto _ : state) {
        fs::remove(image->dir() / "floor.txt");
        record(state, runchild(image->dir(), {wine(), (winedir / "imagetotxt-writefloor.exe").string(),
                                              std::to_string(writebytes(image, true)), "floor.txt"}));
    }
}

// Collects the medians and the largest peak memory of each benchmark.
class ratioreporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            const auto peak = run.counters.find("peak_MiB");
            if (run.run_type == Run::RT_Iteration && peak != run.counters.end())
                peaks[name] = std::max(peaks[name], peak->second.value);
        }
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> peaks;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--floor") == 0)
        return floormain(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "--decoder") == 0) return decode(argv[2], false).rows != 0 ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return writefloor(argv[3], std::strtoull(argv[2], nullptr, 10)) ? 0 : 1;
    self = fs::canonical("/proc/self/exe").string();
    if (argc >= 3 && std::strcmp(argv[1], "--wine") == 0) {
        winedir = fs::absolute(argv[2]);
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }

    std::printf("Preparing the images in %s ...\n", workdir.c_str());
    for (const auto& image : images) {
        make(image);
        runchild(image.dir(), {IMAGETOTXT_PROGRAM});  // also warms the page cache
        gridbytes[image.name] = fs::file_size(image.dir() / "image.txt");
        std::printf("  %-16s %5u x %-5u  file %6.1f MiB, decoded %6.1f MiB, grid %6.1f MiB\n", image.name,
                    image.width, image.height, fs::file_size(image.file()) / 1048576.0,
                    image.width * double(image.height) * 3 / 1048576.0, gridbytes[image.name] / 1048576.0);
    }

    if (!winedir.empty()) {
        make(onepixel);
        runchild(onepixel.dir(), {wine(), (winedir / "imagetotxt.exe").string()});  // starts Wine's server
    }

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    using runner = void (*)(benchmark::State&, const testimage*);
    const auto enlist = [](const testimage* image, const char* kind, runner run, int repetitions) {
        benchmark::RegisterBenchmark((std::string(image->name) + "/" + kind).c_str(), run, image)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->Unit(benchmark::kMillisecond);
    };
    for (const auto& image : images)
        for (const auto& [kind, run] : {std::pair<const char*, runner>{"conversion", conversion}, {"floor", floorrun}, {"decoder", decoderrun}})
            enlist(&image, kind, run, 9);
    const auto named = [](const char* name) {
        return &*std::find_if(std::begin(images), std::end(images), [&](const testimage& image) { return std::strcmp(image.name, name) == 0; });
    };
    const testimage* const winecompared[] = {named("12mp"), named("12mp-jpeg"), &onepixel};
    if (!winedir.empty()) {
        for (const testimage* image : winecompared) {
            // More runs than the others: Wine's start-up alone varies by tens of milliseconds.
            enlist(image, "wine-conversion", wineconversion, 15);
            enlist(image, "linux-write", linuxwrite, 15);
            enlist(image, "wine-write", winewrite, 15);
            if (image == &onepixel) enlist(image, "conversion", conversion, 15);
        }
    }
    ratioreporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-16s %12s %12s %12s %12s %12s %12s\n", "image (medians)", "conv/floor", "conv/decoder",
                "decoder/floor", "peak conv", "peak floor", "peak decoder");
    for (const auto& image : images) {
        const std::string name = image.name;
        auto& m = reporter.medians;
        auto& p = reporter.peaks;
        if (!m.count(name + "/conversion") || !m.count(name + "/floor") || !m.count(name + "/decoder")) continue;
        std::printf("%-16s %12.3f %12.3f %13.3f %8.1f MiB %8.1f MiB %8.1f MiB\n", image.name,
                    m[name + "/conversion"] / m[name + "/floor"], m[name + "/conversion"] / m[name + "/decoder"],
                    m[name + "/decoder"] / m[name + "/floor"], p[name + "/conversion"], p[name + "/floor"],
                    p[name + "/decoder"]);
    }
    std::printf("targets, 12mp: conv/floor at most 0.5, conv/decoder at most 1.15, peak at most 16 MiB;\n"
                "        48mp: peak within 2 MiB of 12mp's; 12mp-tiff: conv/decoder at most 1.15, peak at most 16 MiB;\n"
                "        12mp-webp: peak within what its header check counts (36 MiB of pixels, no more inside for lossy);\n"
                "        12mp-heic, 12mp-heic-grid, 12mp-avif: conv/decoder at most 1.1, peak within what its header check counts\n");
    if (!winedir.empty()) {
        auto& m = reporter.medians;
        const auto net = [&](const testimage* image, const std::string& kind) {
            return m[std::string(image->name) + "/" + kind] - m[std::string("1px/") + kind];
        };
        std::printf("\n%-16s %14s %14s %16s %16s\n", "net of start-up", "wine/linux", "write wine/linux",
                    "conv/write linux", "conv/write wine");
        for (const testimage* image : winecompared) {
            if (image == &onepixel) continue;
            std::printf("%-16s %14.3f %14.3f %16.3f %16.3f\n", image->name,
                        net(image, "wine-conversion") / net(image, "conversion"),
                        net(image, "wine-write") / net(image, "linux-write"),
                        net(image, "conversion") / net(image, "linux-write"),
                        net(image, "wine-conversion") / net(image, "wine-write"));
        }
        std::printf("target: wine/linux at most 1.3, or conv/write wine within 1.1 where Wine's writing is the gap\n");
    }
    for (const auto& image : images) {
        fs::remove(image.dir() / "image.txt");
        fs::remove(image.dir() / "floor.txt");
    }
    return 0;
}
