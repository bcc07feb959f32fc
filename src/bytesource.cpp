/*
 * Serves bytes in order from a file or from memory through one window, `start` to `end`. peek,
 * take and read first call fill, which tops the window up from the file and does nothing for
 * memory. A read error is kept in `readerror`, not thrown, so a short result can mean the end or a
 * failure.
 */
#include "bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure.h"
#include "platform.h"

namespace imagetotxtlib {

namespace {
constexpr std::size_t buffersize = std::size_t{1} << 16;
}

bytesource::bytesource(const std::filesystem::path& filename)
    : file(openforreading(filename)), buffer(std::make_unique<std::uint8_t[]>(buffersize)) {
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // this class is the buffer
    memory = buffer.get();
}

bytesource::bytesource(std::span<const std::uint8_t> bytes) : memory(bytes.data()), end(bytes.size()) {}

void bytesource::fill(std::size_t count) noexcept {
    if (!file || end - start >= count || readerror != 0) return;
    // Moving the unread bytes to the front overwrites what earlier spans from peek or take point
    // to.
    std::memmove(buffer.get(), buffer.get() + start, end - start);
    end -= start;
    start = 0;
    while (end < count) {
        errno = 0;
        const std::size_t got = std::fread(buffer.get() + end, 1, buffersize - end, file.get());
        end += got;
        if (got == 0) {
            // fread needn't set errno, hence the reset above and EIO as the fallback.
            if (std::ferror(file.get())) readerror = errno != 0 ? errno : EIO;
            return;
        }
    }
}

std::span<const std::uint8_t> bytesource::peek(std::size_t count) noexcept {
    fill(std::min(count, buffersize));
    return {memory + start, std::min(count, end - start)};
}

std::span<const std::uint8_t> bytesource::take() noexcept {
    fill(1);
    const std::span<const std::uint8_t> bytes(memory + start, end - start);
    start = end;
    return bytes;
}

std::size_t bytesource::read(std::uint8_t* destination, std::size_t count) noexcept {
    std::size_t copied = 0;
    while (copied < count) {
        fill(1);
        const std::size_t chunk = std::min(count - copied, end - start);
        // Nothing left after a fill: without this the loop would never end.
        if (chunk == 0) break;
        std::memcpy(destination + copied, memory + start, chunk);
        start += chunk;
        copied += chunk;
    }
    return copied;
}

}  // namespace imagetotxtlib
