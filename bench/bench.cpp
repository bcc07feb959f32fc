// Times the whole program on a 12-megapixel photo-like PNG against a floor:
// decoding the same file with libpng plus writing as many bytes as the grid
// has to a file. Each run is a separate process, so that its peak memory is
// its own; the two kinds of run are interleaved at random, since the machine
// is shared and noisy.
//
//   imagetotxt-bench [google benchmark flags]
//   imagetotxt-bench --floor PNG BYTES OUTPUT   (one floor run; used by the benchmark)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr png_uint_32 width = 4000;
constexpr png_uint_32 height = 3000;
const fs::path workdir = fs::absolute("imagetotxt-bench");
const fs::path photo = workdir / "image.png";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "imagetotxt-bench: %s\n", what.c_str());
    std::exit(1);
}

// Smooth shapes, gradients and sensor-like noise: compresses and spreads its
// values roughly as a photograph does. Always the same bytes.
void makephoto() {
    if (fs::exists(photo)) return;
    fs::create_directories(workdir);
    const fs::path partial = workdir / "image.png.partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) fail("can't create " + partial.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<png_byte> row(width * 3);
    for (png_uint_32 y = 0; y < height; ++y) {
        for (png_uint_32 x = 0; x < width; ++x) {
            const double u = x / double(width), v = y / double(height);
            const double shape = 60 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u) +
                                 40 * std::sin(23.0 * u * v) + 90 * std::exp(-40 * ((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)));
            for (int k = 0; k < 3; ++k) {
                const double level = 128 + shape * (1.0 - 0.2 * k) + 50 * (v - u) * (k - 1) + noise(random);
                row[x * 3 + k] = static_cast<png_byte>(std::clamp(level, 0.0, 255.0));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) fail("can't write " + partial.string());
    fs::rename(partial, photo);
}

struct measurement {
    double seconds;
    double peakmib;
};

// Runs `argv` in the work directory as a child process.
measurement runchild(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(workdir.c_str()) != 0) ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("run of " + argv[0] + " failed");
    return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss / 1024.0};
}

std::string self;
std::uintmax_t gridbytes = 0;

void record(benchmark::State& state, const measurement& run) {
    state.SetIterationTime(run.seconds);
    state.counters["peak_MiB"] = run.peakmib;
}

void conversion(benchmark::State& state) {
    for (auto _ : state) {
        fs::remove(workdir / "image.txt");
        record(state, runchild({IMAGETOTXT_PROGRAM}));
    }
}

void floorrun(benchmark::State& state) {
    for (auto _ : state) {
        fs::remove(workdir / "floor.txt");
        record(state, runchild({self, "--floor", photo.string(), std::to_string(gridbytes), "floor.txt"}));
    }
}

// One floor run: a plain libpng decode into one buffer, then `bytes` bytes of
// text written to `output` through a 1 MiB buffer.
int floormain(const char* input, std::uintmax_t bytes, const char* output) {
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) fail(std::string("can't open ") + input);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    const png_uint_32 rowcount = png_get_image_height(png, info);
    const std::unique_ptr<png_byte[]> pixels(new png_byte[rowbytes * rowcount]);  // not zeroed, as a decoder's own buffer
    std::vector<png_bytep> rows(rowcount);
    for (png_uint_32 row = 0; row < rowcount; ++row) rows[row] = pixels.get() + row * rowbytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.get());

    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = "0.4980392156862745 \n"[i % 20];
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) fail(std::string("can't create ") + output);
    while (bytes != 0) {
        const std::size_t chunk = std::min<std::uintmax_t>(bytes, buffer.size());
        const ssize_t written = ::write(out, buffer.data(), chunk);
        if (written <= 0) fail("write failed");
        bytes -= static_cast<std::uintmax_t>(written);
    }
    if (::close(out) != 0) fail("close failed");
    return 0;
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
    self = fs::canonical("/proc/self/exe").string();

    std::printf("Preparing a %ux%u photo-like PNG in %s ...\n", width, height, workdir.c_str());
    makephoto();
    runchild({IMAGETOTXT_PROGRAM});  // also warms the page cache
    gridbytes = fs::file_size(workdir / "image.txt");
    const double decodedmib = width * height * 3 / 1048576.0;
    std::printf("PNG %.1f MiB, decoded image %.1f MiB, grid %.1f MiB\n", fs::file_size(photo) / 1048576.0, decodedmib,
                gridbytes / 1048576.0);

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    benchmark::RegisterBenchmark("conversion", conversion)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor", floorrun)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
    ratioreporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.medians.count("conversion") && reporter.medians.count("floor")) {
        const double ratio = reporter.medians["conversion"] / reporter.medians["floor"];
        std::printf("\nconversion / floor (medians): %.3f   (target: at most 1.0)\n", ratio);
        std::printf("peak memory: conversion %.1f MiB = decoded image %.1f MiB + %.1f MiB (target: at most + 32 MiB); "
                    "floor %.1f MiB\n",
                    reporter.peaks["conversion"], decodedmib, reporter.peaks["conversion"] - decodedmib,
                    reporter.peaks["floor"]);
    }
    fs::remove(workdir / "image.txt");
    fs::remove(workdir / "floor.txt");
    return 0;
}
