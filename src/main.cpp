#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "imagetotxt.h"
#include "platform.h"
#include "progressline.h"

namespace {

// One line on standard error; and in a message window where the console
// would close with the program before anyone could read it.
void report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    imagetotxtlib::showfailurewindow(line);
}

}  // namespace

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
        report(std::string("imagetotxt: ") + input + ": not enough memory");
    } catch (const std::exception& error) {
        report(std::string("imagetotxt: ") + error.what());
    }
    return 1;
}
