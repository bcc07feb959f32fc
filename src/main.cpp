#include <cstdio>
#include <exception>
#include <new>

#include "imagetotxt.h"

// Arguments are ignored: the program always converts "image.png".
int main() {
    const char* const input = "image.png";
    try {
        imagetotxt(input);
        return 0;
    } catch (const std::bad_alloc&) {
        // Memory ran out somewhere in converting the input.
        std::fprintf(stderr, "imagetotxt: %s: not enough memory\n", input);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "imagetotxt: %s\n", error.what());
    }
    return 1;
}
