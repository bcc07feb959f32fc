// Converts the image named on the command line, which may lie in any
// directory; the grid lands in "image.txt" of the current directory.

#include <imagetotxt.h>

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: consumer IMAGE\n", stderr);
        return 2;
    }
    try {
        imagetotxt(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "consumer: %s\n", error.what());
        return 1;
    }
    if (!std::filesystem::exists("image.txt")) {
        std::fputs("consumer: no image.txt in the working directory\n", stderr);
        return 1;
    }
    std::printf("consumer: grid of %s written to %s\n", argv[1], std::filesystem::absolute("image.txt").c_str());
    return 0;
}
