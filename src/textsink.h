#pragma once

#include <cstddef>

namespace imagetotxtlib {

// Where grid text goes, in large pieces: the output file, or memory.
class textsink {
public:
    // Text, its line breaks as the writer made them.
    virtual void write(const char* text, std::size_t size) = 0;

protected:
    ~textsink() = default;
};

}  // namespace imagetotxtlib
