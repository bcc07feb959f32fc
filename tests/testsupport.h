#pragma once

// Fixtures for the tests: temporary working directories, small images written
// on the spot, and runs of the program as a separate process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testcommon.h"

namespace testsupport {

namespace fs = std::filesystem;

// A new empty directory that is the current directory while this lives.
class workdir {
public:
    workdir();
    ~workdir();
    workdir(const workdir&) = delete;
    workdir& operator=(const workdir&) = delete;
    const fs::path& path() const { return dir; }
    // The names of the entries in the directory.
    std::set<std::string> entries() const;

private:
    fs::path dir;
    fs::path previous;
};

fs::path shared(const std::string& relative);
using known::failuremessage;
using known::readfile;
using known::writefile;

// A PNG of the given colour type and bit depth; `samples` holds every sample
// of every pixel, row by row (16-bit values for depth 16).
void writepng(const fs::path& file, int width, int height, int colourtype, int depth,
              const std::vector<std::uint16_t>& samples, bool interlaced = false);
// An 8-bit RGB PNG whose pixels have the given red values and fixed green and blue.
void writeredpng(const fs::path& file, int width, int height, const std::vector<std::uint8_t>& reds);
// A JPEG with 1 to 4 components per pixel (2: of no named colour space).
struct jpegoptions {
    bool progressive = false;
    // Progressive in scans that each give their coefficients whole, with no
    // successive approximation.
    bool fullprecisionscans = false;
    // Baseline, each component in a scan of its own (non-interleaved).
    bool scanpercomponent = false;
    int quality = 90;
    // Colour at full resolution (4:4:4) instead of libjpeg's default 4:2:0.
    bool fullchroma = false;
    // A restart marker every this many MCUs (0: none).
    int restartinterval = 0;
    // Arithmetic coding instead of Huffman coding.
    bool arithmetic = false;
    // Four components written as YCCK rather than CMYK (Adobe's transform 2).
    bool ycck = false;
    // Three components stored as RGB (Adobe's transform 0) rather than YCbCr.
    bool rgb = false;
};
void writejpeg(const fs::path& file, int width, int height, int components, const std::vector<std::uint8_t>& samples,
               const jpegoptions& options = {});

// PNG files put together chunk by chunk, for damage that no encoder writes.
struct pngchunk {
    std::string type;
    std::string data;
    bool badcrc = false;  // the stored checksum is off by one bit
};
std::string pngbytes(const std::vector<pngchunk>& chunks);
// A PNG number: four bytes, most significant first.
std::string bigendian(std::uint32_t v);
std::string ihdrdata(std::uint32_t width, std::uint32_t height, int depth, int colourtype, int interlace = 0);
// The zlib stream of `raw` at the default level.
std::string zlibbytes(const std::string& raw);
// Samples that look like a photograph: smooth shapes with a little noise.
std::vector<std::uint8_t> photosamples(int width, int height, int components, unsigned seed);

// The grid text expected of a colour PNG or JPEG file, decoded here by the
// libraries' plainest calls; 16-bit PNG samples scaled by rounding, v x 255 / 65535,
// and Adobe CMYK samples inverted. A 16-bit PNG whose samples hold `bits`-bit
// values shifted up (as a decoder writes 10 bits, v << 6) is read as such.
std::string pnggrid(const fs::path& file, unsigned bits = 16);
std::string jpeggrid(const fs::path& file);

// What a run of the program left: its exit status (-signal if a signal ended
// it), what it wrote to standard error, and the most memory it held.
struct outcome {
    int status;
    std::string error;
    long peakkib = 0;  // resident set, in KiB
};
// Runs the program in `dir` with the given arguments; `prepare` runs in the
// child just before the program starts. A run over `seconds` is killed.
outcome runprogram(const fs::path& dir, const std::vector<std::string>& arguments = {},
                   const std::function<void()>& prepare = {}, unsigned seconds = 60);
// The same in two steps, for a test that acts while the program runs.
struct running {
    int pid;
    int errorpipe;
};
running startprogram(const fs::path& program, const fs::path& dir, const std::vector<std::string>& arguments,
                     const std::function<void()>& prepare, unsigned seconds);
outcome finishprogram(const running& run);
// For `prepare`: the program runs with the test's fault shim preloaded, set
// to `fault` (see faultshim.cpp).
void preloadfault(const char* fault);
// For a run started with a fault that stops it ("stop-after-first-write",
// "stop-after-each-write"): waits until the program has stopped itself after
// writing some of its grid.
// False if it ended instead; finishprogram() then tells how.
bool waituntilstopped(const running& run);
// For `prepare`: no second thread can be started, as when a limit on
// processes is reached (as root, the run becomes the unprivileged user
// "nobody", whom limits bind). Starts a thread to make sure, and exits with
// status 125 if one starts all the same.
void nosecondthread();
// The same with another copy of the program.
outcome runcopy(const fs::path& program, const fs::path& dir, const std::function<void()>& prepare);

// The reading end of a FIFO, opened before a program writes into it, which
// takes nothing until asked: the writer waits once the FIFO is full.
class fiforeader {
public:
    explicit fiforeader(const fs::path& fifo);
    ~fiforeader();
    fiforeader(const fiforeader&) = delete;
    fiforeader& operator=(const fiforeader&) = delete;
    // Waits until the FIFO holds as much as it can (or the time is up: false).
    bool waituntilfull(unsigned seconds = 30);
    // Everything until the writer closes it.
    std::string readall();
    // What the FIFO holds now, up to `most` bytes, without waiting.
    std::size_t drain(std::size_t most);

private:
    int fd = -1;
};

// A copy of the program in a directory of its own that every user may enter,
// for runs as another user.
class programcopy {
public:
    programcopy();
    ~programcopy();
    programcopy(const programcopy&) = delete;
    programcopy& operator=(const programcopy&) = delete;
    fs::path path() const { return dir / "imagetotxt"; }

private:
    fs::path dir;
};

using known::knownvalue;
using known::knowngrid;
using known::knownvalues;

}  // namespace testsupport
