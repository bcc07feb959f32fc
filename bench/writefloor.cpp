// The write floor as a program of its own, built for Windows so that the
// benchmark can time Wine's writing as it times Linux's:
//   imagetotxt-writefloor BYTES OUTPUT

#include <cstdio>
#include <cstdlib>

#include "writefloor.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: imagetotxt-writefloor BYTES OUTPUT\n", stderr);
        return 2;
    }
    if (writefloor(argv[2], std::strtoull(argv[1], nullptr, 10))) return 0;
    std::fprintf(stderr, "imagetotxt-writefloor: %s: can't write\n", argv[2]);
    return 1;
}
