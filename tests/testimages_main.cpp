// imagetotxt-testimages DIR: writes the made-up test images into DIR.
// imagetotxt-testimages --large FILE: writes a 4000 x 3000 PNG of one
// colour, whose grid takes long enough to write to be interrupted.

#include <png.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "formatimages.h"
#include "testimages.h"
#include "testsupport.h"

// Writes the lists of images that the fixture generators return, each image under its own name in
// DIR, which is first made, parents included, if absent. With `--large` it writes one big PNG
// instead. It exits with 2 for arguments it can't use, 1 when an exception ends the work and 0
// otherwise.
int main(int argc, char** argv) {
    // `--large` without a file name counts as a DIR of that name.
    const bool large = argc == 3 && std::strcmp(argv[1], "--large") == 0;
    if (argc != 2 && !large) {
        std::fprintf(stderr, "usage: imagetotxt-testimages DIR | --large FILE\n");
        return 2;
    }
    try {
        if (large) {
            testsupport::writepng(argv[2], 4000, 3000, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint16_t>(4000 * 3000 * 3, 254));
            return 0;
        }
        const testsupport::fs::path dir = testsupport::fs::absolute(argv[1]);
        testsupport::fs::create_directories(dir);
        // The braced list is complete before the loop starts, so a generator that throws leaves no
        // image written.
        for (const auto& images : {testsupport::pngstructures(), testsupport::jpegkinds(), testsupport::jpegfaults(),
                                   testsupport::tiffkinds(), testsupport::tiffdirectorysweep(), testsupport::webpkinds(), testsupport::bmpkinds(),
                                   testsupport::icokinds(), testsupport::gifkinds(), testsupport::heifkinds(), testsupport::heifboxsweep(),
                                   testsupport::jxlkinds(), testsupport::jxlsweep()})
            for (const auto& image : images) testsupport::writefile(dir / image.name, image.bytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "imagetotxt-testimages: %s\n", error.what());
        return 1;
    }
    return 0;
}
