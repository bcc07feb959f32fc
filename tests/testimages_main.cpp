// imagetotxt-testimages DIR: writes the made-up test images into DIR.

#include <cstdio>
#include <exception>

#include "testimages.h"
#include "testsupport.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: imagetotxt-testimages DIR\n");
        return 2;
    }
    try {
        const testsupport::fs::path dir = testsupport::fs::absolute(argv[1]);
        testsupport::fs::create_directories(dir);
        for (const auto& images : {testsupport::pngstructures(), testsupport::jpegkinds()})
            for (const auto& image : images) testsupport::writefile(dir / image.name, image.bytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "imagetotxt-testimages: %s\n", error.what());
        return 1;
    }
    return 0;
}
