// POSIX side of platform.h.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "failure.h"
#include "platform.h"

namespace imagetotxtlib {

std::FILE* openforreading(const std::filesystem::path& filename) { return std::fopen(filename.c_str(), "rb"); }

std::uint64_t physicalmemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pagesize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pagesize <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize);
}

namespace {

constexpr std::size_t hugepage = std::size_t{2} << 20;

std::size_t roundup(std::size_t size) { return (size + hugepage - 1) / hugepage * hugepage; }

// Maps `size` bytes (a multiple of hugepage) starting on a huge-page boundary,
// so that the kernel can back all of it with huge pages; null on failure.
std::uint8_t* maphuge(std::size_t size) noexcept {
    if (size > SIZE_MAX - hugepage) return nullptr;
    const std::size_t span = size + hugepage;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::uint8_t*>(mapped);
    const std::size_t head = (hugepage - reinterpret_cast<std::uintptr_t>(start) % hugepage) % hugepage;
    if (head != 0) ::munmap(start, head);
    if (hugepage - head != 0) ::munmap(start + head + size, hugepage - head);
#ifdef MADV_HUGEPAGE
    ::madvise(start + head, size, MADV_HUGEPAGE);  // only a hint: failure costs speed, nothing else
#endif
    return start + head;
}

}  // namespace

pixelmemory::pixelmemory(std::size_t size) noexcept {
    if (size > SIZE_MAX - hugepage) return;
    if (size >= hugepage) {
        length = roundup(size);
        bytes = maphuge(length);
        if (bytes == nullptr) length = 0;
    } else if (size != 0) {
        bytes = static_cast<std::uint8_t*>(::operator new(size, std::nothrow));
    }
}

pixelmemory::~pixelmemory() {
    if (bytes == nullptr) return;
    if (length != 0)
        ::munmap(bytes, length);
    else
        ::operator delete(bytes);
}

namespace {

// A signal that would end the process mid-write must not leave the temporary
// file behind. While one exists, these signals, where they would kill the
// process anyway, first remove it; signals that are ignored or handled by the
// caller are left as they are.
constexpr int endingsignals[] = {SIGINT, SIGTERM, SIGHUP};
char pendingname[4096];
volatile std::sig_atomic_t pending = 0;

extern "C" void onendingsignal(int signal) {
    if (pending) ::unlink(pendingname);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns: the conventional death
}

// Arms the removal for `name`; returns which signals now have the handler.
unsigned guardsignals(const std::filesystem::path& name) {
    pending = 0;
    const std::string text = name.string();
    if (text.size() >= sizeof pendingname) return 0;
    std::copy(text.begin(), text.end(), pendingname);
    pendingname[text.size()] = '\0';
    pending = 1;
    unsigned guarded = 0;
    for (unsigned i = 0; i < std::size(endingsignals); ++i) {
        struct sigaction current {};
        if (::sigaction(endingsignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction handler {};
        handler.sa_handler = onendingsignal;
        sigemptyset(&handler.sa_mask);
        if (::sigaction(endingsignals[i], &handler, nullptr) == 0) guarded |= 1u << i;
    }
    return guarded;
}

void unguardsignals(unsigned guarded) {
    for (unsigned i = 0; i < std::size(endingsignals); ++i)
        if (guarded & (1u << i)) ::signal(endingsignals[i], SIG_DFL);
    pending = 0;
}

// Mode bits of the earlier target, which the replacement keeps; -1 if there
// is none. Fails where opening the target for writing would fail.
int checktarget(const std::filesystem::path& target) {
    const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
        if (errno == ENOENT) return -1;
        throw failure(target, systemcause(errno));
    }
    struct stat status {};
    const int statresult = ::fstat(probe, &status);
    ::close(probe);
    if (statresult != 0) throw failure(target, systemcause(errno));
    return static_cast<int>(status.st_mode & 07777);
}

std::filesystem::path temporaryname(const std::filesystem::path& target, unsigned attempt) {
    const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string name(".");
    name += target.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string((ticks + attempt) % 1000000007u);
    name += ".tmp";
    return target.parent_path() / name;
}

}  // namespace

outputfile::outputfile(const std::filesystem::path& targetname) : target(targetname) {
    const int earliermode = checktarget(target);
    int descriptor = -1;
    for (unsigned attempt = 0; descriptor < 0; ++attempt) {
        temporary = temporaryname(target, attempt);
        unguardsignals(guardedsignals);
        guardedsignals = guardsignals(temporary);
        // 0666 lets the umask decide, as for any newly created file.
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        file = descriptor;
        if (descriptor < 0 && (errno != EEXIST || attempt == 100)) {
            const int error = errno;
            temporary.clear();  // not ours to remove
            discard();
            throw failure(target, systemcause(error));
        }
    }
    if (earliermode >= 0 && ::fchmod(descriptor, static_cast<mode_t>(earliermode)) != 0) {
        const int error = errno;
        discard();
        throw failure(target, systemcause(error));
    }
}

outputfile::~outputfile() { discard(); }

void outputfile::discard() noexcept {
    if (file >= 0) {
        ::close(static_cast<int>(file));
        file = -1;
    }
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    unguardsignals(guardedsignals);
    guardedsignals = 0;
}

void outputfile::write(const char* text, std::size_t size) {
    while (size != 0) {
        const ssize_t written = ::write(static_cast<int>(file), text, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw failure(target, systemcause(errno));
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void outputfile::commit() {
    const int closed = ::close(static_cast<int>(file));
    file = -1;
    if (closed != 0) throw failure(target, systemcause(errno));
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw failure(target, systemcause(errno));
    temporary.clear();
    unguardsignals(guardedsignals);
    guardedsignals = 0;
}

}  // namespace imagetotxtlib
