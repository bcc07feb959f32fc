#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image.h"
#include "textsink.h"

namespace imagetotxtlib {

// The number a channel value stands for: 1 - c/255 as two binary64 steps,
// c/255 first. Other groupings round differently for some values.
double value(std::uint8_t c);

// The value texts of all 256 channel values, each the shortest decimal that
// reads back to the same double, in positional notation ("1.0" and "0.0" for
// the integral values), followed by one space: one pixel's share of a line.
class valuetexts {
public:
    // Each text sits in a fixed-size slot so that the writer can copy a whole
    // slot without looking at its length first.
    static constexpr std::size_t slotsize = 24;

    valuetexts();

    // The value text with its trailing space.
    std::string_view operator[](std::uint8_t c) const { return {slots[c].text, slots[c].size}; }
    const char* slot(std::uint8_t c) const { return slots[c].text; }

private:
    struct alignas(8) entry {
        char text[slotsize - 1];
        std::uint8_t size;
    };
    static_assert(sizeof(entry) == slotsize);
    entry slots[256];
};

// Writes grid text to a sink, rows in order, top first: for each pixel from
// the left, the value text of its first channel and a space; a line break
// after each row. The text is gathered in a large buffer of its own.
class gridwriter {
public:
    // `linebreak` is "\n" or "\r\n": written as it is, so that the sink
    // needn't look through the text for line ends.
    explicit gridwriter(textsink& sink, std::string_view linebreak = "\n");

    // `rows` rows of `width` pixels of `channels` values each, back to back.
    // Pixels need at least one channel.
    void writerows(const std::uint8_t* pixels, std::size_t rows, std::size_t width, std::size_t channels);
    // Hands what is gathered to the sink.
    void flush();

private:
    // Large enough that the write calls cost nothing next to the formatting.
    static constexpr std::size_t buffersize = std::size_t{1} << 20;
    textsink& sink;
    const valuetexts texts;
    std::unique_ptr<char[]> buffer;
    char* out;
    char breaktext[2];
    std::size_t breaksize;
};

// Writes the grid text of `image` to `sink`. The image must have at least
// one channel unless it has no pixels.
void writegrid(const image& image, textsink& sink, std::string_view linebreak = "\n");

}  // namespace imagetotxtlib
