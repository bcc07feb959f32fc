#include <cstdio>
#include <exception>
#include <new>

#include "imagetotxt.h"

// Arguments are ignored: the program always converts "image.png".
int main() {
    try {
        imagetotxt("image.png");
        return 0;
    } catch (const std::bad_alloc&) {
        std::fputs("imagetotxt: not enough memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "imagetotxt: %s\n", error.what());
    }
    return 1;
}
