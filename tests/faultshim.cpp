// Preloaded into the program by the tests (LD_PRELOAD) to put a fault or a
// pause at an exact point of a run, where no timing could: it acts only on
// the temporary file the grid is written to, told by its name ending in
// ".tmp", or on the input, "image.png". IMAGETOTXT_TEST_FAULT says what to do:
//   stop-after-first-write  the process stops itself (SIGSTOP) once the first
//                           bytes are in the temporary file, until continued
//   stop-after-each-write   the same after every write to the temporary file
//   stop-after-each-read    the same after every read from the input
//   close-fails             closing the temporary file closes it but reports EIO
//   reads-fail-after-first  every read from the input after the first fails
//                           with EIO, as a failing disk's would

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

bool nameends(int fd, const char* ending) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    const auto length = static_cast<ssize_t>(std::strlen(ending));
    return size > length && std::strncmp(target + size - length, ending, static_cast<std::size_t>(length)) == 0;
}

bool istemporary(int fd) { return nameends(fd, ".tmp"); }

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

extern "C" size_t fread(void* data, size_t size, size_t count, FILE* file) {
    static const auto real = next<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    static bool readonce = false;
    if (fault("reads-fail-after-first") && nameends(::fileno(file), "/image.png")) {
        if (readonce) {
            file->_flags |= _IO_ERR_SEEN;  // what ferror() reports
            errno = EIO;
            return 0;
        }
        readonce = true;
    }
    const size_t got = real(data, size, count, file);
    if (got > 0 && fault("stop-after-each-read") && nameends(::fileno(file), "/image.png")) ::raise(SIGSTOP);
    return got;
}
