// Windows side of availablememory(): the machine's memory and the limits of
// a job object the process runs in (what a container or a service manager
// sets), less what the process already commits.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>

#include "platform.h"

namespace imagetotxtlib {

memorybudget availablememory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    memorybudget budget(::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : UINT64_MAX);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) return budget;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    const std::uint64_t used = ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.PagefileUsage : 0;
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    for (const auto& [flag, limit] : {std::pair{JOB_OBJECT_LIMIT_PROCESS_MEMORY, job.ProcessMemoryLimit},
                                      std::pair{JOB_OBJECT_LIMIT_JOB_MEMORY, job.JobMemoryLimit}}) {
        const std::uint64_t left = limit > used ? limit - used : 0;
        if ((flags & flag) != 0 && left < budget.bytes) budget = memorybudget(left, "this process may use (its job object's limit)");
    }
    return budget;
}

}  // namespace imagetotxtlib
