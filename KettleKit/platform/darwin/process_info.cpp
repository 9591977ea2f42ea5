#include "platform/process_info.h"

#include <libproc.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kettle::platform {

namespace {

/// A fixed-size name field up to its first zero byte (a full field has none).
std::string field(const char* bytes, size_t size) {
    const void* zero = std::memchr(bytes, 0, size);
    return std::string(bytes,
                       zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size);
}

std::optional<rusage_info_v2> resourceUsage(int32_t pid) {
    rusage_info_v2 usage{};
    // The parameter is typed as a pointer to `rusage_info_t` (itself `void*`), but the kernel
    // fills the record it points at: pass the record's own address.
    if (proc_pid_rusage(pid, RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&usage)) != 0) {
        return std::nullopt;
    }
    return usage;
}

}  // namespace

std::vector<int32_t> listAllPids() {
    const int count = proc_listallpids(nullptr, 0);
    if (count <= 0) return {};
    // Processes started between the two calls get some room.
    std::vector<int32_t> pids(static_cast<size_t>(count) + 64, 0);
    const int listed =
        proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int32_t)));
    pids.resize(listed > 0 ? std::min(static_cast<size_t>(listed), pids.size()) : 0);
    return pids;
}

std::optional<ProcessRecord> readProcess(int32_t pid) {
    proc_bsdinfo info{};
    if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
        static_cast<int>(sizeof info)) {
        return std::nullopt;
    }
    ProcessRecord record;
    record.ppid = static_cast<int32_t>(info.pbi_ppid);
    record.shortName = field(info.pbi_comm, sizeof info.pbi_comm);
    record.longName = field(info.pbi_name, sizeof info.pbi_name);
    record.startSeconds = info.pbi_start_tvsec;
    record.startMicroseconds = info.pbi_start_tvusec;

    if (const auto usage = resourceUsage(pid)) {
        record.hasCPUTime = true;
        record.cpuTicks = usage->ri_user_time + usage->ri_system_time;
    }
    return record;
}

std::optional<uint64_t> readFootprint(int32_t pid) {
    // The kernel's own figure: dirty private memory, compressed or not, without clean file pages.
    const auto usage = resourceUsage(pid);
    if (!usage) return std::nullopt;
    return usage->ri_phys_footprint;
}

CPUTimebase cpuTimebase() {
    mach_timebase_info_data_t base{};
    if (mach_timebase_info(&base) != 0 || base.numer == 0 || base.denom == 0) return {};
    return {.numer = base.numer, .denom = base.denom};
}

}  // namespace kettle::platform
