// Preloaded into the program by the tests (LD_PRELOAD) to put a fault or a
// pause at an exact point of a run, where no timing could: it acts only on
// the temporary file the grid is written to, told by its name ending in
// ".tmp". IMAGETOTXT_TEST_FAULT says what to do:
//   stop-after-first-write  the process stops itself (SIGSTOP) once the first
//                           bytes are in the temporary file, until continued
//   stop-after-each-write   the same after every write to the temporary file
//   close-fails             closing the temporary file closes it but reports EIO

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool fault(const char* name) {
    const char* wanted = std::getenv("IMAGETOTXT_TEST_FAULT");
    return wanted != nullptr && std::strcmp(wanted, name) == 0;
}

bool istemporary(int fd) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    return size > 4 && std::strncmp(target + size - 4, ".tmp", 4) == 0;
}

template <typename function>
function next(const char* name) {
    return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

bool stopped = false;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t written = real(fd, data, size);
    if (written > 0 && ((!stopped && fault("stop-after-first-write")) || fault("stop-after-each-write")) &&
        istemporary(fd)) {
        stopped = true;
        ::raise(SIGSTOP);
    }
    return written;
}

extern "C" int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const bool fails = fault("close-fails") && istemporary(fd);
    const int closed = real(fd);
    if (closed != 0 || !fails) return closed;
    errno = EIO;
    return -1;
}
