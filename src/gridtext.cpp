#include "gridtext.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

namespace imagetotxtlib {

double value(std::uint8_t c) {
    const double q = static_cast<double>(c) / 255.0;
    return 1.0 - q;
}

valuetexts::valuetexts() : slots{} {
    for (unsigned c = 0; c < 256; ++c) {
        entry& slot = slots[c];
        char* const end = slot.text + sizeof slot.text;
        // Without a precision, fixed notation gives the shortest round-trip digits.
        char* last = std::to_chars(slot.text, end, value(static_cast<std::uint8_t>(c)), std::chars_format::fixed).ptr;
        if (std::string_view(slot.text, static_cast<std::size_t>(last - slot.text)).find('.') == std::string_view::npos) {
            *last++ = '.';
            *last++ = '0';
        }
        *last++ = ' ';
        slot.size = static_cast<std::uint8_t>(last - slot.text);
    }
}

void writegrid(const image& image, textsink& sink) {
    // Large enough that the write calls cost nothing next to the formatting.
    constexpr std::size_t buffersize = std::size_t{1} << 20;
    const valuetexts texts;
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffersize + valuetexts::slotsize);
    char* const full = buffer.get() + buffersize;
    char* out = buffer.get();

    const auto flush = [&] {
        sink.write(buffer.get(), static_cast<std::size_t>(out - buffer.get()));
        out = buffer.get();
    };

    const std::uint8_t* pixel = image.pixels.data();
    for (std::size_t row = 0; row < image.height; ++row) {
        for (std::size_t col = 0; col < image.width; ++col) {
            std::memcpy(out, texts.slot(pixel[0]), valuetexts::slotsize);
            out += texts[pixel[0]].size();
            pixel += image.channels;
            if (out >= full) flush();
        }
        *out++ = '\n';
        if (out >= full) flush();
    }
    flush();
}

}  // namespace imagetotxtlib
