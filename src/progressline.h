#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace imagetotxtlib {

// How far a long run has got, for a person watching a terminal: one line,
// such as "imagetotxt: image.png: 42%", drawn once the run has taken more
// than a second, redrawn in place at most ten times a second, and erased
// when the line is destroyed, so that nothing of it stays on the screen.
class progressline {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `terminal`, or never when it is null. The clock starts now.
    progressline(std::FILE* terminal, std::string label, clock now = std::chrono::steady_clock::now);
    progressline(const progressline&) = delete;
    progressline& operator=(const progressline&) = delete;
    ~progressline();

    void update(std::uint64_t done, std::uint64_t of);

private:
    void draw(const std::string& text);

    std::FILE* terminal;
    std::string label;
    clock now;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawnat;
    std::size_t drawnsize = 0;  // 0 while nothing is drawn
    std::uint64_t shown = 0;    // the percentage on the screen
};

}  // namespace imagetotxtlib
