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
// Before the first row, it tells how much of the input has been read:
// "imagetotxt: image.png: 0% (37% of the input read)".
class progressline {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `terminal`, or never when it is null. The clock starts now.
    progressline(std::FILE* terminal, std::string label, clock now = std::chrono::steady_clock::now);
    progressline(const progressline&) = delete;
    progressline& operator=(const progressline&) = delete;
    ~progressline();

    // Rows written so far, of all rows.
    void update(std::uint64_t done, std::uint64_t of);
    // No row yet: bytes of the input read so far, of all bytes. Once a row
    // has been reported, the rows' figure stays: never the input's again.
    void reading(std::uint64_t done, std::uint64_t of);

private:
    void show(const std::string& text);
    void draw(const std::string& text);

    std::FILE* terminal;
    std::string label;
    clock now;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawnat;
    std::size_t drawnsize = 0;  // 0 while nothing is drawn
    std::string shown;          // what the line says after the label
    bool rowsreported = false;
};

}  // namespace imagetotxtlib
