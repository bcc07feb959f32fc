// libFuzzer target: arbitrary bytes through the image reader and the grid
// text, in memory, along the same path the program takes for a file.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "bytesource.h"
#include "gridtext.h"
#include "imagereader.h"

namespace {

// Keeps each run small and quick under the sanitizers, however large an image
// claims to be: a few hundred bytes of arithmetic-coded JPEG can legitimately
// decode to hundreds of megabytes, which takes longer than the fuzzer's timeout
// to format.
constexpr std::uint64_t memorylimit = std::uint64_t{64} << 20;

class countingsink final : public imagetotxtlib::textsink {
public:
    void write(const char*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        imagetotxtlib::bytesource input({data, size});
        const imagetotxtlib::image image = imagetotxtlib::readimage(input, "input", memorylimit);
        countingsink sink;
        imagetotxtlib::writegrid(image, sink);
    } catch (const std::runtime_error&) {
        // A clean report is one of the two good endings.
    }
    return 0;
}
