// POSIX side of availablememory(): the machine's memory, the memory cgroup's
// limit (Linux, cgroup v2 or v1), and the process's own resource limits.
// What a container or `ulimit -v` allows is what a run can really get; past
// it the process would be killed without a word, or fail on some allocation
// far from the cause.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform.h"

namespace imagetotxtlib {

namespace {

std::uint64_t physicalmemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pagesize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pagesize <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize);
}

// A number alone in a file ("max", a missing file or anything else: none).
std::optional<std::uint64_t> numberin(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// The fields of a cgroup's memory.stat ("inactive_file 123", a line each).
std::map<std::string, std::uint64_t> statfields(const std::filesystem::path& file) {
    std::map<std::string, std::uint64_t> fields;
    std::ifstream stat(file);
    std::string name;
    for (std::uint64_t value = 0; stat >> name >> value;) fields[name] = value;
    return fields;
}

// The file names of one kind of memory cgroup: its limit, its usage, and
// the memory.stat fields of its file cache, inactive and active (counted
// through its children in v1, as usage is), of the part of that cache that
// processes have mapped, and of the kernel's reclaimable caches (the
// dentries and inodes of files looked up or made), which v2 alone shows.
struct cgroupfiles {
    const char* limit;
    const char* usage;
    const char* inactivefile;
    const char* activefile;
    const char* mappedfile;
    const char* reclaimableslab;
};
constexpr cgroupfiles cgroupv2{"memory.max", "memory.current", "inactive_file", "active_file", "file_mapped", "slab_reclaimable"};
// v1 charges its kernel memory to usage too, but shows no reclaimable part:
// its memory.stat has no slab figures, and memory.kmem.slabinfo lists
// caches by name only (and is empty on recent kernels). There, the
// kernel's caches count as use.
constexpr cgroupfiles cgroupv1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file", "total_active_file",
                               "total_mapped_file", nullptr};

// What the cgroups from `dir` up to `top` leave, each its limit less its use.
// The usage figures count the page cache of every file the cgroup has read
// or written, which the kernel reclaims whenever a process needs the memory
// (tmpfs pages are not among it: they sit with anonymous memory). Inactive
// file cache alone, as container tools count a working set, is not enough:
// a file read again after it was written (a grid looked at, a batch's input)
// moves to the active list, and a 64 MiB cgroup holding 50 MiB of it refused
// a 12 MB strip that converts there. So all file cache counts as free but
// what processes have mapped: the code of the programs running, which the
// kernel would only have to read back in. The kernel's reclaimable caches
// are free too: a cgroup whose processes made many files holds their
// dentries and inodes until some process needs the memory.
std::optional<std::uint64_t> cgroupleft(std::filesystem::path dir, const std::filesystem::path& top, const cgroupfiles& files) {
    std::optional<std::uint64_t> left;
    for (;; dir = dir.parent_path()) {
        const auto limit = numberin(dir / files.limit), usage = numberin(dir / files.usage);
        if (limit && usage) {
            auto stat = statfields(dir / "memory.stat");
            const std::uint64_t cache = stat[files.inactivefile] + stat[files.activefile];
            const std::uint64_t slab = files.reclaimableslab != nullptr ? stat[files.reclaimableslab] : 0;
            const std::uint64_t free = std::min(*usage, cache - std::min(cache, stat[files.mappedfile]) + slab);
            const std::uint64_t used = *usage - free;
            left = std::min(left.value_or(UINT64_MAX), *limit > used ? *limit - used : 0);
        }
        if (dir == top || !dir.has_relative_path() || dir == dir.parent_path()) break;
    }
    return left;
}

}  // namespace

// The memory cgroup of a process, v2 (the "0::" line) or v1 (the line
// naming the memory controller), from its /proc/<pid>/cgroup.
std::optional<std::uint64_t> cgroupmemory(std::istream& membership, const std::filesystem::path& root) {
    const std::filesystem::path cgroups = root / "sys/fs/cgroup";
    std::optional<std::uint64_t> left;
    const auto tighten = [&](std::optional<std::uint64_t> more) {
        if (more) left = std::min(left.value_or(UINT64_MAX), *more);
    };
    for (std::string line; std::getline(membership, line);) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::filesystem::path path = std::filesystem::path(line.substr(second + 1)).relative_path();
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // Unified at /sys/fs/cgroup, or beside the v1 hierarchies.
            for (const std::filesystem::path& top : {cgroups, cgroups / "unified"})
                if (std::filesystem::exists(top / "cgroup.controllers"))
                    tighten(cgroupleft(top / path, top, cgroupv2));
        } else {
            std::istringstream names(controllers);
            for (std::string name; std::getline(names, name, ',');)
                if (name == "memory")
                    tighten(cgroupleft(cgroups / "memory" / path, cgroups / "memory", cgroupv1));
        }
    }
    return left;
}

namespace {

// A field of /proc/self/status in kB ("VmSize:", "VmData:"), in bytes.
std::optional<std::uint64_t> statusfield(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size(), field) == 0) {
            std::istringstream value(line.substr(field.size()));
            std::uint64_t kib = 0;
            if (value >> kib) return kib * 1024;
        }
    return std::nullopt;
}

// A resource limit less what the process already takes of it and `reserve`.
std::optional<std::uint64_t> resourceleft(int resource, const char* field, std::uint64_t reserve) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::uint64_t used = statusfield(field).value_or(0) + reserve;
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// What the decoding thread takes before it holds anything, where there are
// two cores to run it: its stack (a private writable mapping, counted by
// both the address-space and the data-size limit) and, in glibc, the malloc
// arena a new thread gets, reserved whole (64 MiB on a 64-bit machine,
// counted by the address-space limit only, as its pages are made writable
// only when used).
struct threadreserve {
    std::uint64_t stack = 0;
    std::uint64_t arena = 0;
};
threadreserve decodingthread() {
    threadreserve reserve;
    if (std::thread::hardware_concurrency() < 2) return reserve;
#ifdef __GLIBC__
    pthread_attr_t attributes;
    std::size_t stack = 0;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
    }
    reserve.stack = stack;
    reserve.arena = sizeof(void*) == 8 ? std::uint64_t{64} << 20 : std::uint64_t{1} << 20;
#endif
    return reserve;
}

}  // namespace

memorybudget availablememory() {
    memorybudget budget(physicalmemory());
    const auto tighten = [&](std::optional<std::uint64_t> left, const char* limit) {
        if (left && *left < budget.bytes) budget = memorybudget(*left, limit);
    };
    const auto less = [](std::optional<std::uint64_t> left, std::uint64_t reserve) -> std::optional<std::uint64_t> {
        if (!left) return left;
        return *left > reserve ? *left - reserve : 0;
    };
    std::ifstream membership("/proc/self/cgroup");
    const std::optional<std::uint64_t> cgroup = cgroupmemory(membership, "/");
    tighten(less(cgroup, untrackedreserve + outputfile::pacedbytes), "this process may use (its cgroup's limit)");
    const threadreserve reserve = decodingthread();
    tighten(resourceleft(RLIMIT_AS, "VmSize:", reserve.stack + reserve.arena + untrackedreserve),
            "this process may use (its address-space limit)");
    tighten(resourceleft(RLIMIT_DATA, "VmData:", reserve.stack + untrackedreserve), "this process may use (its data-size limit)");
    // v1 gives a cgroup without a limit the largest page-aligned number: only a limit below the machine's memory holds.
    budget.pagecachecounts = cgroup.has_value() && *cgroup < physicalmemory();
    return budget;
}

}  // namespace imagetotxtlib
