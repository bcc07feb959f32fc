#include "testsupport.h"

#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <jpeglib.h>
#include <random>
#include <sstream>
#include <stdexcept>

#include "gridtext.h"

namespace testsupport {

// The old directory is saved before the change, for the destructor to return to. The current
// directory belongs to the whole process, so nested objects must go in reverse order of creation.
workdir::workdir() : previous(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "imagetotxt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    fs::current_path(dir);
}

// Leaves the directory before removing it. The owner's permissions are put back first, because
// entries can't be removed from a directory that a test has made read-only.
workdir::~workdir() {
    fs::current_path(previous);
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
}

std::set<std::string> workdir::entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

fs::path shared(const std::string& relative) { return fs::path(SHARED_DIR) / relative; }

namespace {
struct filecloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using fileptr = std::unique_ptr<std::FILE, filecloser>;

fileptr create(const fs::path& file) {
    fileptr out(std::fopen(file.c_str(), "wb"));
    if (!out) throw std::runtime_error("can't create " + file.string());
    return out;
}
}  // namespace

// Declared ahead because the header has no overload that takes a program's path, and the shorter
// overload calls this one before its definition.
outcome runprogram(const fs::path& program, const fs::path& dir, const std::vector<std::string>& arguments,
                   const std::function<void()>& prepare, unsigned seconds);

// libpng's default error handling aborts, which is what a broken fixture deserves.
void writepng(const fs::path& file, int width, int height, int colourtype, int depth,
              const std::vector<std::uint16_t>& samples, bool interlaced) {
    fileptr out = create(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colourtype,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i / 2)};
    if (colourtype == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 1 << depth);
    png_write_info(png, info);
    // The rows passed below hold one sample per byte; this makes libpng pack them, eight to a byte
    // at depth 1.
    if (depth < 8) png_set_packing(png);
    const std::size_t persample = depth == 16 ? 2 : 1;
    // Taken from the sample count, so the channels needn't be known here: 12 samples at height 2
    // give rows of 6. The height must not be 0.
    const std::size_t perrow = samples.size() / static_cast<std::size_t>(height);
    std::vector<png_byte> bytes(samples.size() * persample);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (persample == 2) {
            bytes[2 * i] = static_cast<png_byte>(samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<png_byte>(samples[i] & 0xFF);
        } else {
            bytes[i] = static_cast<png_byte>(samples[i]);
        }
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = bytes.data() + row * perrow * persample;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void writeredpng(const fs::path& file, int width, int height, const std::vector<std::uint8_t>& reds) {
    std::vector<std::uint16_t> samples;
    for (const std::uint8_t red : reds) samples.insert(samples.end(), {red, 17, 230});
    writepng(file, width, height, PNG_COLOR_TYPE_RGB, 8, samples);
}

void writejpeg(const fs::path& file, int width, int height, int components, const std::vector<std::uint8_t>& samples,
               const jpegoptions& options) {
    fileptr out = create(file);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out.get());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    const J_COLOR_SPACE spaces[] = {JCS_GRAYSCALE, JCS_UNKNOWN, JCS_RGB, JCS_CMYK};
    // `components` must be 1 to 4, as it indexes this table directly.
    cinfo.in_color_space = spaces[components - 1];
    // The defaults depend on in_color_space, so that is set first. The call also resets the other
    // parameters, so the options must be applied after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // For YCbCr the default factors are 2x2 for the first component and 1x1 for the others.
    // Lowering the first to 1x1 makes them equal, so chroma is no longer subsampled.
    if (options.fullchroma) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (options.progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_interval = static_cast<unsigned>(options.restartinterval);
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    if (options.ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (options.rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    // cinfo only points into this vector, so it must outlive the compression and not grow once
    // scan_info is set.
    std::vector<jpeg_scan_info> scans;
    if (options.fullprecisionscans) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = components;
        for (int k = 0; k < components; ++k) dc.component_index[k] = k;
        scans.push_back(dc);
        for (int k = 0; k < components; ++k) {
            // A progressive scan of AC coefficients may hold one component only, while the DC scan
            // may interleave them. Three components therefore give 1 + 3 = 4 scans.
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = k;
            ac.Ss = 1;
            ac.Se = 63;
            scans.push_back(ac);
        }
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    if (options.scanpercomponent) {
        for (int k = 0; k < components; ++k) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = k;
            // With Ss left at 0 this covers all 64 coefficients, which libjpeg takes as a
            // sequential scan, not a progressive one.
            scan.Se = 63;
            scans.push_back(scan);
        }
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

std::string bigendian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string pngbytes(const std::vector<pngchunk>& chunks) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    for (const auto& chunk : chunks) {
        // The checksum covers the type and the data but not the length, and the length written
        // below counts the data alone.
        const std::string typeanddata = chunk.type + chunk.data;
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typeanddata.data()), static_cast<uInt>(typeanddata.size())));
        if (chunk.badcrc) crc ^= 1;
        png += bigendian(static_cast<std::uint32_t>(chunk.data.size())) + typeanddata + bigendian(crc);
    }
    return png;
}

std::string ihdrdata(std::uint32_t width, std::uint32_t height, int depth, int colourtype, int interlace) {
    // Makes 4 + 4 + 5 = 13 bytes; the two fixed zeros are the compression and filter methods.
    // Nothing is checked, so values that PNG forbids can be written too.
    return bigendian(width) + bigendian(height) +
           std::string{static_cast<char>(depth), static_cast<char>(colourtype), 0, 0, static_cast<char>(interlace)};
}

std::string zlibbytes(const std::string& raw) {
    // Goes in as the room available, the worst case for this input, and comes back as the length
    // used, to which the string is then cut.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> photosamples(int width, int height, int components, unsigned seed) {
    // The same seed repeats the same samples, but only with the same standard library: the
    // standard fixes this generator's output, not how the distribution maps it.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<std::uint8_t> samples;
    samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < components; ++k) {
                // Two ramps plus a blocky pattern, wrapped at 256. In a 64 x 48 image, x = 10, y =
                // 10, k = 1 gives 78 + 52 + (1 ^ 2) = 133. The noise is clamped instead of
                // wrapped, so a smooth value of 2 with noise -6 becomes 0, not 252.
                const int smooth = (x * (k + 1) * 255 / (width + 1) + y * 255 / (height + 1) + ((x / 7) ^ (y / 5)) % 40) % 256;
                samples.push_back(static_cast<std::uint8_t>(std::clamp(smooth + noise(random), 0, 255)));
            }
    return samples;
}

std::string pnggrid(const fs::path& path, unsigned bits) {
    fileptr file(std::fopen(path.c_str(), "rb"));
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.get());
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const unsigned channels = png_get_channels(png, info);
    const unsigned depth = png_get_bit_depth(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const imagetotxtlib::valuetexts texts;
    std::string grid;
    for (png_uint_32 row = 0; row < height; ++row) {
        for (png_uint_32 col = 0; col < width; ++col) {
            // Points at the pixel's first channel, the only one that reaches the grid. The offset
            // counts whole bytes, so the depth must be 8 or 16.
            const png_bytep sample = rows[row] + col * channels * (depth / 8);
            const unsigned most = (1u << bits) - 1;
            // Adding most / 2 before dividing rounds to nearest. With bits = 10, a stored 32768
            // shifts down to 512, and (512 x 255 + 511) / 1023 gives 128.
            const unsigned red = depth == 16 ? (((sample[0] << 8 | sample[1]) >> (16 - bits)) * 255u + most / 2) / most : sample[0];
            grid += texts[static_cast<std::uint8_t>(red)];
        }
        grid += '\n';
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return grid;
}

std::string jpeggrid(const fs::path& path) {
    fileptr file(std::fopen(path.c_str(), "rb"));
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output sizes are filled in by jpeg_start_decompress(), so the row is allocated after it.
    std::vector<std::uint8_t> row(cinfo.output_width * static_cast<unsigned>(cinfo.output_components));
    const imagetotxtlib::valuetexts texts;
    std::string grid;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rowpointer = row.data();
        jpeg_read_scanlines(&cinfo, &rowpointer, 1);
        // Adobe's CMYK is stored inverted; readers deliver the ink.
        const bool inverted = cinfo.saw_Adobe_marker && cinfo.out_color_space == JCS_CMYK;
        for (std::size_t col = 0; col < cinfo.output_width; ++col) {
            const std::uint8_t c = row[col * static_cast<unsigned>(cinfo.output_components)];
            grid += texts[inverted ? static_cast<std::uint8_t>(255 - c) : c];
        }
        grid += '\n';
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return grid;
}

outcome runprogram(const fs::path& dir, const std::vector<std::string>& arguments,
                   const std::function<void()>& prepare, unsigned seconds) {
    return runprogram(IMAGETOTXT_PROGRAM, dir, arguments, prepare, seconds);
}

outcome runcopy(const fs::path& program, const fs::path& dir, const std::function<void()>& prepare) {
    return runprogram(program, dir, {}, prepare, 60);
}

programcopy::programcopy() {
    std::string pattern = (fs::temp_directory_path() / "imagetotxt-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    // mkdtemp() makes a directory that only its owner may enter, so it has to be opened for other
    // users.
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(IMAGETOTXT_PROGRAM, path());
    fs::permissions(path(), fs::perms(0755));
}

programcopy::~programcopy() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

outcome runprogram(const fs::path& program, const fs::path& dir, const std::vector<std::string>& arguments,
                   const std::function<void()>& prepare, unsigned seconds) {
    return finishprogram(startprogram(program, dir, arguments, prepare, seconds));
}

running startprogram(const fs::path& program, const fs::path& dir, const std::vector<std::string>& arguments,
                     const std::function<void()>& prepare, unsigned seconds) {
    int pipefds[2];
    if (::pipe(pipefds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipefds[1], STDERR_FILENO);
        ::close(pipefds[0]);
        ::close(pipefds[1]);
        // A process group of its own: a test that stops the program keeps it
        // stopped only as long as the test wants. In the test's group, it
        // would be sent SIGHUP should that group be orphaned meanwhile (the
        // shell that started the tests ending) while it is stopped.
        ::setpgid(0, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        // Runs after the change of directory, so relative paths in it start from `dir`, as does a
        // relative `program`. Its changes to environment and limits stay in the child and carry
        // over to the program.
        if (prepare) prepare();
        ::alarm(seconds);  // survives exec: a hung program dies of SIGALRM
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // These pointers lead into `words`, which must be complete by now: adding to it could move
        // the strings.
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipefds[1]);
    // The parent's writing end is closed by now; left open, it would keep finishprogram() from
    // ever seeing the end of the pipe. The reading end passes to the caller.
    return {child, pipefds[0]};
}

outcome finishprogram(const running& run) {
    std::string error;
    char chunk[4096];
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waiting for it first would hang both.
    for (ssize_t got; (got = ::read(run.errorpipe, chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        error.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(run.errorpipe);
    int status = 0;
    rusage usage{};
    ::wait4(run.pid, &status, 0, &usage);
    // An exit with status 3 gives 3; death by SIGALRM, signal 14, gives -14.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), error, usage.ru_maxrss};
}

// O_NONBLOCK lets the opening succeed before there is a writer. O_CLOEXEC keeps the descriptor out
// of programs started later, which would otherwise count as readers of the FIFO themselves.
fiforeader::fiforeader(const fs::path& fifo) : fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd < 0) throw std::runtime_error("can't open " + fifo.string());
}

fiforeader::~fiforeader() { ::close(fd); }

bool fiforeader::waituntilfull(unsigned seconds) {
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    // One check a millisecond, so 30 seconds are 30000 checks and the real wait runs somewhat
    // longer.
    for (unsigned wait = 0; wait < seconds * 1000; ++wait) {
        int held = 0;
        if (::ioctl(fd, FIONREAD, &held) == 0 && held >= capacity) return true;
        ::usleep(1000);
    }
    return false;
}

std::size_t fiforeader::drain(std::size_t most) {
    char chunk[65536];
    std::size_t taken = 0;
    while (taken < most) {
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, most - taken));
        // An empty FIFO gives an error while a writer has it open and 0 when none has; both end
        // the loop, with less than `most` taken.
        if (got <= 0) break;
        taken += static_cast<std::size_t>(got);
    }
    return taken;
}

// Switches the descriptor to blocking for good, so that read() waits for the writer; a drain()
// afterwards could wait as well. The writer must have opened the FIFO by then: with no writer and
// nothing held, read() returns 0 at once and the text is empty.
std::string fiforeader::readall() {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string text;
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("read failed");
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

namespace {

// Adds `option` to AddressSanitizer's options for the program about to start.
void addasanoption(const char* option) {
    // Options already set are kept, separated by a colon; an unset variable counts as empty.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":" + option).c_str(), 1);
}

}  // namespace

void preloadfault(const char* fault) {
    ::setenv("LD_PRELOAD", IMAGETOTXT_FAULTSHIM, 1);
    ::setenv("IMAGETOTXT_TEST_FAULT", fault, 1);
    // The shim is loaded ahead of a sanitizer's runtime, which would refuse that.
    addasanoption("verify_asan_link_order=0");
}

bool waituntilstopped(const running& run) {
    // WNOWAIT: a program that ended instead keeps its status for finishprogram().
    siginfo_t info{};
    // WEXITED makes the wait end also when the program finishes without stopping; si_code then
    // tells the two apart. A failed wait counts as not stopped.
    if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) return false;
    return info.si_code == CLD_STOPPED;
}

void nosecondthread() {
    // Root isn't bound by the process limit, hence the change of user. The group goes first, since
    // after setuid() the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    // The limit counts all of the user's processes and threads, and the calling process already
    // takes up the one allowed.
    const rlimit one{1, 1};
    ::setrlimit(RLIMIT_NPROC, &one);
    // LeakSanitizer looks for leaks from a thread of its own, which it can't have.
    addasanoption("detect_leaks=0");
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) ::_exit(125);
}

}  // namespace testsupport
