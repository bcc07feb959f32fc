#include "progressline.h"

#include <algorithm>
#include <utility>

#include "platform.h"

namespace imagetotxtlib {

namespace {
constexpr std::chrono::milliseconds quiet{1000};  // short runs show nothing
constexpr std::chrono::milliseconds between{100};

// Rounded down: 100% only once all is done.
std::string percent(std::uint64_t done, std::uint64_t of) {
    return std::to_string(done >= of ? 100 : done * 100 / of) + "%";
}
}  // namespace

progressline::progressline(std::FILE* terminal, std::string label, clock now)
    : terminal(terminal), label(std::move(label)), now(std::move(now)), start(this->now()) {}

progressline::~progressline() {
    if (drawnsize == 0) return;
    draw("");
}

void progressline::update(std::uint64_t done, std::uint64_t of) {
    rowsreported = true;
    if (terminal == nullptr || of == 0) return;
    show(percent(done, of));
}

void progressline::reading(std::uint64_t done, std::uint64_t of) {
    if (terminal == nullptr || of == 0 || rowsreported) return;
    show("0% (" + percent(done, of) + " of the input read)");
}

void progressline::show(const std::string& text) {
    const auto time = now();
    if (time - start < quiet || (drawnsize != 0 && time - drawnat < between)) return;
    if (drawnsize != 0 && text == shown) return;
    shown = text;
    drawnat = time;
    draw(label + text);
}

// Overwrites what is on the line, with spaces past the end of a shorter
// text, and leaves the cursor at the line's start when erasing.
void progressline::draw(const std::string& text) {
    std::string line = "\r" + text;
    if (text.size() < drawnsize) line += std::string(drawnsize - text.size(), ' ');
    if (text.empty()) line += "\r";
    // A signal that ends the run erases what shows: while drawing, the
    // longer of the old text and the new.
    const bool onstderr = terminal == stderr;
    if (onstderr) setprogresswidth(std::max(drawnsize, text.size()));
    std::fputs(line.c_str(), terminal);
    std::fflush(terminal);
    drawnsize = text.size();
    if (onstderr) setprogresswidth(drawnsize);
}

}  // namespace imagetotxtlib
