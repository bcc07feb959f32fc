// Preloaded into the program by a test (LD_PRELOAD) to make one library's own
// allocations fail as the C library's do (null, with errno ENOMEM): of the
// library named by IMAGETOTXT_TEST_FAIL_ALLOCATION_IN ("libjpeg", "libtiff"),
// with IMAGETOTXT_TEST_FAIL_ALLOCATION=N the Nth allocation (malloc, calloc or
// realloc) and every later one; with IMAGETOTXT_TEST_FAIL_ALLOCATION_OF=BYTES
// every allocation of at least that many bytes, as memory runs short for
// large blocks first. Other allocations are the C library's as usual. Not for
// the sanitizer builds, whose runtime owns malloc.

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

thread_local bool inside = false;  // dladdr may allocate: those calls pass through
std::atomic<unsigned long> counted{0};

// Whether this allocation of `size` bytes, asked for at `caller`, is to fail.
bool fails(const void* caller, std::size_t size) {
    if (inside) return false;
    inside = true;
    static const char* const wanted = std::getenv("IMAGETOTXT_TEST_FAIL_ALLOCATION");
    static const char* const least = std::getenv("IMAGETOTXT_TEST_FAIL_ALLOCATION_OF");
    static const char* const library = std::getenv("IMAGETOTXT_TEST_FAIL_ALLOCATION_IN");
    Dl_info info{};
    const bool fromlibrary = (wanted != nullptr || least != nullptr) && library != nullptr && ::dladdr(caller, &info) != 0 &&
                             info.dli_fname != nullptr && std::strstr(info.dli_fname, library) != nullptr;
    const bool result = fromlibrary && (wanted != nullptr ? ++counted >= std::strtoul(wanted, nullptr, 10)
                                                          : size >= std::strtoull(least, nullptr, 10));
    inside = false;
    if (result) errno = ENOMEM;
    return result;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    return fails(__builtin_return_address(0), size) ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    return fails(__builtin_return_address(0), count * size) ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    return fails(__builtin_return_address(0), size) ? nullptr : __libc_realloc(block, size);
}
