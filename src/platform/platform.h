#pragma once

// What differs between operating systems: memory for decoded images,
// writing the output so that it replaces the earlier file in one step, and
// leaving neither a temporary file nor a progress line behind when a signal
// ends the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "textsink.h"

namespace imagetotxtlib {

// Opens a regular file for reading bytes. Throws imagetotxtlib::failure when
// it can't be opened or is something else (a FIFO, a socket, a device), which
// is refused without waiting for a writer or touching the device.
std::FILE* openforreading(const std::filesystem::path& filename);

// A line break in text files here.
#ifdef _WIN32
constexpr std::string_view linebreak = "\r\n";
#else
constexpr std::string_view linebreak = "\n";
#endif
constexpr std::size_t linebreaksize = linebreak.size();

// Whether standard error goes to a terminal (a console on Windows), where a
// person may be watching.
bool stderristerminal();

// What tells whether a failure's report is also shown in a message window:
// a console made for this process alone (started from Explorer, a shortcut
// or Run, so that it closes as the process ends, report and all), in a
// session a person sees, with standard error on that console. Started from
// a shell, another program's console, with standard error redirected, or
// without a desktop (a service), the report goes to standard error alone.
struct consolefacts {
    unsigned long consoleprocesses = 0;  // processes attached to this process's console; 0 without one
    bool visiblestation = false;         // the window station is interactive
    bool stderronconsole = false;        // standard error writes to the console
};
constexpr bool wantsfailurewindow(const consolefacts& facts) {
    return facts.consoleprocesses == 1 && facts.visiblestation && facts.stderronconsole;
}
// Shows `report` in a message window and waits for it to be closed, where
// wantsfailurewindow() says so for this process (Windows); elsewhere nothing.
void showfailurewindow(const std::string& report);

// How many characters the progress line shows on standard error now (0:
// none). A signal that ends the run while an output file is open erases them
// before the process ends.
void setprogresswidth(std::size_t width) noexcept;

// Runs `start`, which starts a thread, with the signals that end the process
// blocked on the calling thread, so that the new thread has them blocked too
// and they reach the calling thread: the one that writes the output and the
// progress line, and so the one whose handler must tidy both up.
void withendingsignalsblocked(const std::function<void()>& start);

// The erasing of `width` characters of the current line (CR, spaces, CR),
// handed in pieces to `write`, without allocating: fit for a signal handler.
template <class writer>
void writeerase(std::size_t width, const writer& write) noexcept {
    static const char spaces[] = "                                                                ";
    if (width == 0) return;
    write("\r", 1);
    for (std::size_t left = width; left != 0;) {
        const std::size_t piece = left < sizeof spaces - 1 ? left : sizeof spaces - 1;
        write(spaces, piece);
        left -= piece;
    }
    write("\r", 1);
}

// The memory a run may take for what it holds whole, and the limit that sets
// it, in words that follow the size in a report ("... more than the 1 GiB
// this process may use (its cgroup's limit)"). Made from a number alone, it
// is the machine's memory.
struct memorybudget {
    std::uint64_t bytes = UINT64_MAX;
    const char* limit = "of memory this machine has";
    // A memory cgroup sets a limit, and the page cache of the text written
    // counts against it until it is written back.
    bool pagecachecounts = false;
    constexpr memorybudget(std::uint64_t bytes) : bytes(bytes) {}
    constexpr memorybudget(std::uint64_t bytes, const char* limit) : bytes(bytes), limit(limit) {}
};

// What a run takes beyond the figures it counts: the C and C++ libraries'
// own buffers, the pages of library code first run while decoding, and
// malloc's bookkeeping and rounding. Measured as the peak resident set less
// what was counted, on every reader's benchmark images and the largest
// WebP, TIFF and PNG runs: from 0.5 to 2.3 MiB. Twice the most is kept.
constexpr std::uint64_t untrackedreserve = std::uint64_t{4} << 20;

// What this process may still take: the least of the machine's physical
// memory, its cgroup's limit less what the cgroup uses (Linux), its
// address-space and data-size limits less what it maps (POSIX), and its job
// object's limit (Windows), each less `untrackedreserve`; a cgroup's less
// the text's dirty pages too (outputfile::pacedbytes). No limit (the largest
// value) where none can be told.
memorybudget availablememory();

#ifndef _WIN32
// What the memory cgroups of a process leave, as availablememory() reads
// them: `membership` is what /proc/self/cgroup holds, `root` where the
// file system's root is (the cgroup files lie under root/sys/fs/cgroup).
// Nothing where no cgroup sets a limit.
std::optional<std::uint64_t> cgroupmemory(std::istream& membership, const std::filesystem::path& root);
#endif

// Uninitialised memory for a decoded image, freed on destruction. Large blocks
// are laid out for huge pages: a multi-megapixel image otherwise spends a
// noticeable part of its run on page faults. data() is null when `size`
// bytes can't be had.
class pixelmemory {
public:
    pixelmemory() = default;
    explicit pixelmemory(std::size_t size) noexcept;
    pixelmemory(pixelmemory&& other) noexcept : bytes(other.bytes), length(other.length) {
        other.bytes = nullptr;
        other.length = 0;
    }
    pixelmemory& operator=(pixelmemory&& other) noexcept {
        std::swap(bytes, other.bytes);
        std::swap(length, other.length);
        return *this;
    }
    pixelmemory(const pixelmemory&) = delete;
    pixelmemory& operator=(const pixelmemory&) = delete;
    ~pixelmemory();

    std::uint8_t* data() const { return bytes; }

private:
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// A text file that takes the place of `target` only when commit() succeeds.
// The text goes to a new file beside the target; commit() closes it and
// renames it onto the target. Until then, and whenever anything fails, the
// target stays as it was and the new file is removed. Where the target is a
// symbolic link, the file it leads to is replaced and the link stays; a FIFO
// or character device takes the text directly. Failures are thrown as
// imagetotxtlib::failure naming the target.
class outputfile final : public textsink {
public:
    // Fails at once when the target exists but can't be written (a
    // directory, no write permission).
    explicit outputfile(const std::filesystem::path& target);
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;
    ~outputfile();

    // Text whose line breaks are already the platform's (`linebreak`), written as it is.
    void write(const char* text, std::size_t size) override;
    // Holds the text's unwritten (dirty) pages in the page cache to at most
    // `pacedbytes` (Linux; elsewhere nothing): for a run whose page cache
    // counts against its memory limit.
    void pacewriteback();
    static constexpr std::uint64_t pacedbytes = std::uint64_t{8} << 20;
    void commit();
    // The bytes free for the text on the file system it goes to; the largest
    // value for a FIFO or device, which has no such limit to tell.
    std::uint64_t freespace() const;

private:
    void discard() noexcept;

    std::filesystem::path target;
    std::filesystem::path replaced;   // the regular file the text takes the place of
    std::filesystem::path created;    // a file created through a dangling link, ours until commit()
    std::uint64_t createddev = 0, createdino = 0;  // which file that is, while the name leads to it
    std::filesystem::path temporary;
    int earliermode = -1;             // the permission bits the replacement keeps
    std::intptr_t file = -1;  // a file descriptor, or on Windows a file handle
    unsigned guardedsignals = 0;  // signals that remove `temporary` before they end the process
    bool paced = false;
    std::uint64_t written = 0, writtenback = 0;  // bytes written, and those whose writeback has been waited for
};

}  // namespace imagetotxtlib
