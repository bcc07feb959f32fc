#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "imagetotxt.h"
#include "platform.h"
#include "progressline.h"

// Arguments are ignored: the program always converts "image.png".
int main() {
    const char* const input = "image.png";
    try {
        // Erased as the run ends, before any report.
        imagetotxtlib::progressline progress(imagetotxtlib::stderristerminal() ? stderr : nullptr,
                                             std::string("imagetotxt: ") + input + ": ");
        imagetotxt(
            input, [&](std::uint64_t rows, std::uint64_t of) { progress.update(rows, of); },
            [&](std::uint64_t bytes, std::uint64_t of) { progress.reading(bytes, of); });
        return 0;
    } catch (const std::bad_alloc&) {
        // Memory ran out somewhere in converting the input.
        std::fprintf(stderr, "imagetotxt: %s: not enough memory\n", input);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "imagetotxt: %s\n", error.what());
    }
    return 1;
}
