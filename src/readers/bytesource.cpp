/*
 * Hands out input bytes from a file, through one 64 KiB buffer, or from the caller's memory, both
 * seen as a window of waiting bytes. peek, take and read have fill top up the window first; take
 * and read then move start past what they gave. Since position is the input offset of the window's
 * end, position - end is that of its first byte, which lets seek and restrict work inside the
 * window without touching the file. After a read error fill does nothing more, but bytes already
 * waiting can still be taken.
 */
#include "bytesource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure.h"
#include "platform.h"

namespace imagetotxtlib {

namespace {

constexpr std::size_t buffersize = std::size_t{1} << 16;

// The size of an open regular file, in 64 bits on every platform.
std::uint64_t filesize(std::FILE* file, const std::filesystem::path& filename) {
#ifdef _WIN32
    struct _stat64 status {};
    const int result = ::_fstat64(::_fileno(file), &status);
#else
    struct stat status {};
    const int result = ::fstat(::fileno(file), &status);
#endif
    if (result != 0) throw failure(filename, systemcause(errno));
    return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

int seekfile(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

bytesource::bytesource(const std::filesystem::path& filename)
    : file(openforreading(filename)),
      buffer(std::make_unique<std::uint8_t[]>(buffersize)),
      reached(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // this class is the buffer
    memory = buffer.get();
    limit = filesize(file.get(), filename);
}

// With position equal to end, the window begins at offset 0 and spans the whole input, so every
// seek lands inside it.
bytesource::bytesource(std::span<const std::uint8_t> bytes)
    : memory(bytes.data()),
      end(bytes.size()),
      position(bytes.size()),
      limit(bytes.size()),
      reached(std::make_shared<std::atomic<std::uint64_t>>(bytes.size())) {}

void bytesource::fill(std::size_t count) noexcept {
    if (!file || end - start >= count || readerror != 0) return;
    // Moves the waiting bytes to the front to make room: with start 65530 and end 65536, 6 bytes
    // move and 65530 are free. The ranges may overlap, hence memmove; position still matches the
    // new end.
    std::memmove(buffer.get(), buffer.get() + start, end - start);
    end -= start;
    start = 0;
    while (end < count && position < limit) {
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(buffersize - end, limit - position));
        // Cleared so that an older errno isn't taken for this read's cause.
        errno = 0;
        const std::size_t got = std::fread(buffer.get() + end, 1, room, file.get());
        end += got;
        position += got;
        reached->store(position, std::memory_order_relaxed);  // a figure to show, ordering nothing
        if (got == 0) {
            if (std::ferror(file.get())) readerror = errno != 0 ? errno : EIO;
            return;
        }
    }
}

std::span<const std::uint8_t> bytesource::peek(std::size_t count) noexcept {
    // Only the refill is capped, at what the buffer holds; a peek at bytes in memory may return
    // more.
    fill(std::min(count, buffersize));
    return {memory + start, std::min(count, end - start)};
}

std::span<const std::uint8_t> bytesource::take() noexcept {
    fill(1);
    // For a file this points into the buffer, so a later refill overwrites it.
    const std::span<const std::uint8_t> bytes(memory + start, end - start);
    start = end;
    return bytes;
}

std::size_t bytesource::read(std::uint8_t* destination, std::size_t count) noexcept {
    std::size_t copied = 0;
    while (copied < count) {
        fill(1);
        const std::size_t chunk = std::min(count - copied, end - start);
        if (chunk == 0) break;
        std::memcpy(destination + copied, memory + start, chunk);
        start += chunk;
        copied += chunk;
    }
    return copied;
}

bool bytesource::seek(std::uint64_t offset) noexcept {
    offset = std::min(offset, limit);
    const std::uint64_t first = position - end;  // the offset of memory[0]
    // An offset equal to position also counts: the window becomes empty and reading goes on from
    // there without a file seek.
    if (offset >= first && offset <= position) {
        start = static_cast<std::size_t>(offset - first);
        return true;
    }
    // Only a file gets here: bytes in memory are all waiting.
    if (readerror != 0) return false;
    if (seekfile(file.get(), offset) != 0) {
        readerror = errno != 0 ? errno : EIO;
        return false;
    }
    start = end = 0;
    position = offset;
    reached->store(position, std::memory_order_relaxed);
    return true;
}

void bytesource::restrict(std::uint64_t newend) noexcept {
    limit = std::min(newend, limit);
    // Bytes already waiting past the new end are dropped.
    const std::uint64_t first = position - end;
    // With a window from 0 to 65536 and a limit of 1000, end and position both become 1000. A
    // limit before the window empties it. The file stays further on, but fill stops at limit, and
    // a seek before the window repositions it.
    if (position > limit) {
        end = static_cast<std::size_t>(std::max(limit, first) - first);
        position = first + end;
        start = std::min(start, end);
    }
}

}  // namespace imagetotxtlib
