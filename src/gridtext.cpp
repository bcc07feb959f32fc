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

gridwriter::gridwriter(textsink& sink, std::string_view linebreak)
    : sink(sink),
      buffer(std::make_unique_for_overwrite<char[]>(buffersize + valuetexts::slotsize)),
      out(buffer.get()),
      breaktext{'\n', '\n'},
      breaksize(linebreak.size() == 2 ? 2 : 1) {
    linebreak.copy(breaktext, breaksize);
}

void gridwriter::writerows(const std::uint8_t* pixels, std::size_t rows, std::size_t width, std::size_t channels) {
    // Each pixel's whole slot is copied, so the buffer keeps a slot's room past `full`.
    char* const full = buffer.get() + buffersize;
    // Kept in a local: the text copies could otherwise, as far as the
    // compiler knows, change the member between pixels.
    char* at = out;
    const auto flushat = [&] {
        out = at;
        flush();
        at = out;
    };
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t col = 0; col < width; ++col) {
            std::memcpy(at, texts.slot(pixels[0]), valuetexts::slotsize);
            at += texts[pixels[0]].size();
            pixels += channels;
            if (at >= full) flushat();
        }
        std::memcpy(at, breaktext, sizeof breaktext);  // within the slot's room
        at += breaksize;
        if (at >= full) flushat();
    }
    out = at;
}

void gridwriter::flush() {
    sink.write(buffer.get(), static_cast<std::size_t>(out - buffer.get()));
    out = buffer.get();
}

void writegrid(const image& image, textsink& sink, std::string_view linebreak) {
    gridwriter writer(sink, linebreak);
    writer.writerows(image.pixels.data(), image.height, image.width, image.channels);
    writer.flush();
}

}  // namespace imagetotxtlib
