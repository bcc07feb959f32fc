// Preloaded into the program by a test (LD_PRELOAD) to make libjpeg's own
// allocations fail from a chosen one on: IMAGETOTXT_TEST_FAIL_LIBJPEG_ALLOCATION=N
// makes the Nth allocation that libjpeg asks of malloc, and every later one,
// return null. Other allocations are the C library's as usual. Not for the
// sanitizer builds, whose runtime owns malloc.

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

thread_local bool inside = false;  // dladdr may allocate: those calls pass through
unsigned long counted = 0;

bool fromlibjpeg(const void* caller) {
    Dl_info info{};
    return ::dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libjpeg") != nullptr;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    const void* const caller = __builtin_return_address(0);
    if (inside) return __libc_malloc(size);
    inside = true;
    static const char* const wanted = std::getenv("IMAGETOTXT_TEST_FAIL_LIBJPEG_ALLOCATION");
    const bool fails = wanted != nullptr && fromlibjpeg(caller) && ++counted >= std::strtoul(wanted, nullptr, 10);
    inside = false;
    return fails ? nullptr : __libc_malloc(size);
}
