// Windows side of availablememory(): the machine's memory and the limits of
// a job object the process runs in (what a container or a service manager
// sets), less what is already committed against each: the process's own
// commit for a limit per process, the commit of every process in the job
// for the job's limit.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform.h"

namespace imagetotxtlib {

namespace {

std::optional<std::uint64_t> commitof(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(process, &counters, sizeof counters)) return std::nullopt;
    return counters.PagefileUsage;  // the process's private committed memory
}

// What every process in this process's job has committed; nothing where
// the job's processes can't be listed or one of them can't be asked.
std::optional<std::uint64_t> jobcommit() {
    // The list's header, then one id for each process; grown until it fits.
    for (DWORD room = 64;; room *= 4) {
        const DWORD size = static_cast<DWORD>(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
        const auto buffer = std::make_unique<std::uint8_t[]>(size);
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.get());
        if (!::QueryInformationJobObject(nullptr, JobObjectBasicProcessIdList, list, size, nullptr) &&
            ::GetLastError() != ERROR_MORE_DATA)
            return std::nullopt;
        if (list->NumberOfAssignedProcesses > list->NumberOfProcessIdsInList) {
            if (room >= 65536) return std::nullopt;
            continue;
        }
        std::uint64_t total = 0;
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
            const auto id = static_cast<DWORD>(list->ProcessIdList[i]);
            if (id == ::GetCurrentProcessId()) {
                total += commitof(::GetCurrentProcess()).value_or(0);
                continue;
            }
            const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id);
            if (process == nullptr) {
                if (::GetLastError() == ERROR_INVALID_PARAMETER) continue;  // it has ended meanwhile
                return std::nullopt;
            }
            const std::optional<std::uint64_t> commit = commitof(process);
            ::CloseHandle(process);
            if (!commit) return std::nullopt;
            total += *commit;
        }
        return total;
    }
}

}  // namespace

memorybudget availablememory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    memorybudget budget(::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : UINT64_MAX);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) return budget;
    const std::uint64_t own = commitof(::GetCurrentProcess()).value_or(0);
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    const auto tighten = [&](std::uint64_t limit, std::uint64_t used) {
        const std::uint64_t left = limit > used + untrackedreserve ? limit - used - untrackedreserve : 0;
        if (left < budget.bytes) budget = memorybudget(left, "this process may use (its job object's limit)");
    };
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) tighten(job.ProcessMemoryLimit, own);
    // Where the job's processes can't all be asked, at least this one's
    // commit counts.
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) tighten(job.JobMemoryLimit, jobcommit().value_or(own));
    return budget;
}

}  // namespace imagetotxtlib
