// POSIX side of platform.h.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

std::FILE* openforreading(const std::filesystem::path& filename) {
    const auto refuse = [&](const struct stat& status) {
        throw failure(filename, S_ISDIR(status.st_mode) ? systemcause(EISDIR) : "not a regular file");
    };
    // Judged before opening, since opening a device can have effects of its
    // own; and again after, in case the name was swapped in between. Non-blocking,
    // so that even then a FIFO without a writer can't hold the open.
    struct stat status {};
    if (::stat(filename.c_str(), &status) != 0) throw failure(filename, systemcause(errno));
    if (!S_ISREG(status.st_mode)) refuse(status);
    const int descriptor = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) throw failure(filename, systemcause(errno));
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        refuse(status);
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        throw failure(filename, systemcause(error));
    }
    return file;
}

bool stderristerminal() { return ::isatty(STDERR_FILENO) == 1; }

// A terminal outlives the program that writes to it: the report stays there.
void showfailurewindow(const std::string&) {}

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
// file behind, nor a progress line on the terminal. While an output file is
// open, every catchable signal whose default action ends the process, where
// that default is still in force, first removes the temporary file (and a
// file created through a dangling link, if that name still leads to the file
// created), erases the progress line, and then ends the process as it would
// have; signals that are ignored or handled by the caller are left as they
// are. Only async-signal-safe calls here.
constexpr int endingsignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
char pendingnames[2][4096];
volatile std::sig_atomic_t pending = 0;  // how many of pendingnames are in use
volatile dev_t createddevice = 0;        // the file created, pendingnames[1]
volatile ino_t createdinode = 0;
volatile std::sig_atomic_t progresswidth = 0;

bool samefile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` is still the file created through a link: another run may
// since have put its own grid in its place, which is not ours to remove.
bool stillcreated(const char* name, dev_t device, ino_t inode) noexcept {
    struct stat now {};
    return ::lstat(name, &now) == 0 && now.st_dev == device && now.st_ino == inode;
}

void eraseprogress() noexcept {
    writeerase(static_cast<std::size_t>(progresswidth), [](const char* text, std::size_t size) {
        // Nothing more can be done about the terminal if this fails.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, size);
    });
}

extern "C" void onendingsignal(int signal) {
    if (pending >= 1) ::unlink(pendingnames[0]);
    if (pending >= 2 && stillcreated(pendingnames[1], createddevice, createdinode)) ::unlink(pendingnames[1]);
    eraseprogress();
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns: the conventional death
}

bool setpending(const std::filesystem::path& name, int slot) {
    const std::string& text = name.native();
    if (text.size() >= sizeof pendingnames[slot]) return false;
    std::copy(text.begin(), text.end(), pendingnames[slot]);
    pendingnames[slot][text.size()] = '\0';
    return true;
}

// Arms the removal of `temporary` (if not empty) and `created` (if not
// empty; device and inode as created); returns which signals now have the
// handler. Bit 31 stands for SIGXFSZ, which is ignored instead: a write past
// the file-size limit then fails with EFBIG and the run ends as any failed
// write does, rather than being killed part-way.
constexpr unsigned filesizebit = 1u << 31;
unsigned guardsignals(const std::filesystem::path& temporary, const std::filesystem::path& created, dev_t device,
                      ino_t inode) {
    pending = 0;
    if (!temporary.empty()) {
        if (!setpending(temporary, 0) || (!created.empty() && !setpending(created, 1))) return 0;
        createddevice = device;
        createdinode = inode;
        pending = created.empty() ? 1 : 2;
    }
    unsigned guarded = 0;
    const auto isdefault = [](int signal) {
        struct sigaction current {};
        return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
    };
    for (unsigned i = 0; i < std::size(endingsignals); ++i) {
        if (!isdefault(endingsignals[i])) continue;
        struct sigaction handler {};
        handler.sa_handler = onendingsignal;
        sigemptyset(&handler.sa_mask);
        if (::sigaction(endingsignals[i], &handler, nullptr) == 0) guarded |= 1u << i;
    }
    if (isdefault(SIGXFSZ) && ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR) guarded |= filesizebit;
    return guarded;
}

void unguardsignals(unsigned guarded) {
    for (unsigned i = 0; i < std::size(endingsignals); ++i)
        if (guarded & (1u << i)) ::signal(endingsignals[i], SIG_DFL);
    if (guarded & filesizebit) ::signal(SIGXFSZ, SIG_DFL);
    pending = 0;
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

void withendingsignalsblocked(const std::function<void()>& start) {
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (const int signal : endingsignals) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
    try {
        start();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void setprogresswidth(std::size_t width) noexcept {
    progresswidth = static_cast<std::sig_atomic_t>(std::min<std::size_t>(width, 4096));
}

// The target is opened for writing as the kernel resolves it, following
// symbolic links with the kernel's own protections (for links in shared
// sticky directories, say). What that open reaches decides the rest: a
// regular file is replaced in its own directory, keeping its permission bits;
// a FIFO or character device has no content to keep and takes the text
// directly; a name that leads nowhere yet (a dangling link) gets its file
// created through the link, and removed again if the run fails.
outputfile::outputfile(const std::filesystem::path& targetname) : target(targetname) {
    const auto fail = [&](const std::string& cause) {
        discard();
        throw failure(target, cause);
    };
    int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int openerror = probe < 0 ? errno : 0;
    struct stat status {};
    if (openerror == ENOENT && ::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        probe = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (probe < 0) fail(systemcause(errno));
        file = probe;  // closed by discard() if what follows fails
        if (::fstat(probe, &status) != 0) fail(systemcause(errno));
        createddev = status.st_dev;
        createdino = status.st_ino;
        std::error_code error;
        created = std::filesystem::canonical(target, error);
        if (error) fail(systemcause(error.value()));
    } else if (openerror == ENXIO && ::stat(target.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        probe = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);  // waits for a reader, as a pipe does
        openerror = probe < 0 ? errno : 0;
    }
    if (probe < 0) {
        if (openerror != ENOENT) fail(systemcause(openerror));
        replaced = target;  // nothing there yet
    } else {
        file = probe;
        if (::fstat(probe, &status) != 0) fail(systemcause(errno));
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            ::fcntl(probe, F_SETFL, ::fcntl(probe, F_GETFL) & ~O_NONBLOCK);
            guardedsignals = guardsignals({}, {}, 0, 0);  // for the progress line
            return;  // written directly; nothing to replace
        }
        if (!S_ISREG(status.st_mode)) fail("not a regular file");  // never written, never replaced
        ::close(probe);
        file = -1;
        struct stat named {};
        std::error_code error;
        if (!created.empty())
            replaced = created;  // resolved when it was created
        else if (::lstat(target.c_str(), &named) == 0 && S_ISLNK(named.st_mode))
            replaced = std::filesystem::canonical(target, error);
        else
            replaced = target;
        // The name must still lead to the file that was opened.
        if (error || ::stat(replaced.c_str(), &named) != 0 || !samefile(named, status))
            fail("changed while being opened; try again");
        if (created.empty()) earliermode = static_cast<int>(status.st_mode & 0777);
    }

    int descriptor = -1;
    for (unsigned attempt = 0; descriptor < 0; ++attempt) {
        temporary = temporaryname(replaced, attempt);
        unguardsignals(guardedsignals);
        guardedsignals = guardsignals(temporary, created, static_cast<dev_t>(createddev), static_cast<ino_t>(createdino));
        // 0666 lets the umask decide, as for any newly created file.
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        file = descriptor;
        if (descriptor < 0 && (errno != EEXIST || attempt == 100)) {
            const int error = errno;
            temporary.clear();  // not ours to remove
            // An existing file that may be written but not replaced: say why.
            fail(systemcause(error) + (error == EACCES && earliermode >= 0
                                           ? " (the directory must be writable to replace the file safely)" : ""));
        }
    }
    if (earliermode >= 0 && ::fchmod(descriptor, static_cast<mode_t>(earliermode)) != 0) fail(systemcause(errno));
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
    if (!created.empty()) {
        if (stillcreated(created.c_str(), static_cast<dev_t>(createddev), static_cast<ino_t>(createdino)))
            ::unlink(created.c_str());
        created.clear();
    }
    unguardsignals(guardedsignals);
    guardedsignals = 0;
}

void outputfile::write(const char* text, std::size_t size) {
    while (size != 0) {
        const ssize_t count = ::write(static_cast<int>(file), text, size);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw failure(target, systemcause(errno));
        }
        text += count;
        size -= static_cast<std::size_t>(count);
        written += static_cast<std::uint64_t>(count);
    }
#ifdef __linux__
    // Paced: each half of the allowance is sent to the disk once written,
    // and the half before it waited for, so that at most the allowance is
    // dirty or under writeback at a time. A memory cgroup (v1 above all,
    // which holds no cgroup's dirty pages to its limit) can always reclaim
    // the rest, which is clean cache. Pacing by writeback beats a reserve:
    // the dirty pages of a grid of hundreds of MB would otherwise be bounded
    // by the machine's memory alone.
    constexpr std::uint64_t half = pacedbytes / 2;
    while (paced && written - writtenback >= 2 * half) {
        const auto start = static_cast<off_t>(writtenback);
        if (::sync_file_range(static_cast<int>(file), start + static_cast<off_t>(half), half, SYNC_FILE_RANGE_WRITE) != 0 ||
            ::sync_file_range(static_cast<int>(file), start, half,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            // A file system that can't do it: written as any other.
            if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) break;
            throw failure(target, systemcause(errno));
        }
        writtenback += half;
    }
#endif
}

void outputfile::pacewriteback() { paced = !temporary.empty(); }

std::uint64_t outputfile::freespace() const {
    struct statvfs status {};
    if (temporary.empty() || ::fstatvfs(static_cast<int>(file), &status) != 0) return UINT64_MAX;
    // What an unprivileged writer may use: the blocks kept for root don't count.
    const std::uint64_t blocks = status.f_bavail, blocksize = status.f_frsize;
    return blocksize != 0 && blocks > UINT64_MAX / blocksize ? UINT64_MAX : blocks * blocksize;
}

void outputfile::commit() {
    const int closed = ::close(static_cast<int>(file));
    file = -1;
    if (closed != 0) throw failure(target, systemcause(errno));
    if (!temporary.empty() && ::rename(temporary.c_str(), replaced.c_str()) != 0) throw failure(target, systemcause(errno));
    temporary.clear();
    created.clear();
    unguardsignals(guardedsignals);
    guardedsignals = 0;
}

}  // namespace imagetotxtlib
