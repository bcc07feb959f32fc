#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

namespace imagetotxtlib {

// The bytes of the input file, read in large blocks and shared by the format
// readers. Its reading calls never throw, since they run inside the decoding
// libraries' callbacks: a read error is kept in error() instead.
class bytesource {
public:
    // Throws imagetotxtlib::failure when the file can't be opened or is not a regular file.
    explicit bytesource(const std::filesystem::path& filename);
    // Bytes already in memory, which must outlive this source.
    explicit bytesource(std::span<const std::uint8_t> bytes);

    // Up to `count` next bytes without taking them; fewer only at the end.
    std::span<const std::uint8_t> peek(std::size_t count) noexcept;
    // Takes the next bytes available, at least one unless at the end.
    std::span<const std::uint8_t> take() noexcept;
    // Copies up to `count` next bytes to `destination`; fewer only at the end.
    std::size_t read(std::uint8_t* destination, std::size_t count) noexcept;
    // The system error number of a failed read; 0 if every read succeeded.
    int error() const noexcept { return readerror; }

    // Where the next byte is, counted from the start of the input.
    std::uint64_t tell() const noexcept { return position - (end - start); }
    // The input's length: the file's size when it was opened, or where
    // restrict() ended it. Nothing past it is ever read.
    std::uint64_t length() const noexcept { return limit; }
    // Moves to `offset` (at most length()); what was waiting is dropped
    // unless the new place is among it. False when the file can't seek (error() tells why).
    bool seek(std::uint64_t offset) noexcept;
    // How far into the input reading has got, kept up to date as this
    // source reads, for another thread to look at meanwhile. It outlives the source.
    std::shared_ptr<const std::atomic<std::uint64_t>> readcount() const noexcept { return reached; }
    // Ends the input `end` bytes from its start (at most length()), as for an
    // image stored inside another file.
    void restrict(std::uint64_t end) noexcept;

private:
    // Reads more so that at least `count` bytes are waiting, if the file has them.
    void fill(std::size_t count) noexcept;

    struct closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, closer> file;
    std::unique_ptr<std::uint8_t[]> buffer;
    // The bytes waiting are memory[start] to memory[end]: in `buffer`, or the
    // caller's. Of a file, memory[end] is the byte at `position`; of bytes in
    // memory, memory is their start and position is end.
    const std::uint8_t* memory = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t position = 0;
    std::uint64_t limit = 0;
    int readerror = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> reached;  // `position`, as others may see it
};

}  // namespace imagetotxtlib
