// libFuzzer target: arbitrary bytes through the image reader and the grid
// text, in memory, along the same path the program takes for a file.
//
// Built as the fuzz target (IMAGETOTXT_DIFFERENTIAL), it also holds every PNG
// to a second opinion: libspng, an independent decoder, with every check it
// offers (secondopinion.h). The two must agree on accepting or refusing the
// file and, when both accept it, on every sample; a disagreement that is not
// one of the reasoned differences listed there is a fault, reported as a
// crash. A reader that accepts damage never crashes, so only this catches it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytesource.h"
#include "failure.h"
#include "gridtext.h"
#include "imagereader.h"

#ifdef IMAGETOTXT_DIFFERENTIAL
#include "secondopinion.h"
#endif

namespace {

// Keeps each run small and quick under the sanitizers, however large an image
// claims to be: a few hundred bytes of arithmetic-coded JPEG can legitimately
// decode to many megabytes (data cut short by a marker reads as zeros there),
// and a corpus full of such inputs fuzzes at a few runs a second. The
// decoders' paths do not depend on the image being large.
constexpr std::uint64_t memorylimit = std::uint64_t{4} << 20;

class countingsink final : public imagetotxtlib::textsink {
public:
    void write(const char*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

#ifdef IMAGETOTXT_DIFFERENTIAL

[[noreturn]] void disagree(const std::string& what) {
    std::fprintf(stderr, "the two PNG decoders disagree: %s\n", what.c_str());
    std::abort();
}

void compare(const std::uint8_t* data, std::size_t size, const std::optional<secondopinion::decoded>& ours,
             const std::string& report) {
    using secondopinion::difference;
    if (size < 8 || data[0] != 0x89 || data[1] != 'P') return;
    const secondopinion::opinion theirs = secondopinion::of(data, size, memorylimit);
    if (theirs.excuse == difference::overmemorylimit || theirs.excuse == difference::ancillarycache) return;
    if (theirs.excuse == difference::uncheckedrule && !ours) return;
    if (ours.has_value() != theirs.image.has_value())
        disagree(ours ? "accepted here, refused by libspng (" + theirs.refusal + ")"
                      : "refused here (" + report + "), accepted by libspng");
    if (ours && *ours != *theirs.image) disagree("both accept the file, with different samples");
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef IMAGETOTXT_DIFFERENTIAL
    std::optional<secondopinion::decoded> ours;
    std::string report;
#endif
    try {
        const imagetotxtlib::image image =
            imagetotxtlib::readimage(imagetotxtlib::bytesource({data, size}), "input", memorylimit);
        countingsink sink;
        imagetotxtlib::writegrid(image, sink);
#ifdef IMAGETOTXT_DIFFERENTIAL
        const std::size_t count = image.width * image.height * image.channels;
        ours = secondopinion::decoded{image.width, image.height, image.channels,
                       std::vector<std::uint8_t>(image.pixels.data(), image.pixels.data() + count)};
#endif
    } catch (const std::runtime_error& error) {
        // A clean report is one of the two good endings.
#ifdef IMAGETOTXT_DIFFERENTIAL
        report = error.what();
#endif
    }
#ifdef IMAGETOTXT_DIFFERENTIAL
    compare(data, size, ours, report);
#endif
    return 0;
}
