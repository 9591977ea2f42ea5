#include "platform/process_info.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Our own declarations of the libproc and mach calls, written from their documented signatures
// and record layouts (64-bit macOS).
extern "C" {
int proc_listallpids(void* buffer, int bufferSize);
int proc_pidinfo(int pid, int flavor, uint64_t argument, void* buffer, int bufferSize);
int proc_pid_rusage(int pid, int flavor, void** buffer);
struct KettleMachTimebase {
    uint32_t numer;
    uint32_t denom;
};
int mach_timebase_info(KettleMachTimebase* info);
}

namespace kettle::platform {

namespace {

constexpr int procPidTBSDInfo = 3;
constexpr int rusageInfoV2 = 2;

/// `struct proc_bsdinfo`.
struct BSDInfo {
    uint32_t flags, status, xstatus, pid, ppid;
    uint32_t uid, gid, ruid, rgid, svuid, svgid, reserved;
    char comm[16];
    char name[32];
    uint32_t nfiles, pgid, pjobc, tdev, tpgid;
    int32_t nice;
    uint64_t startSeconds;
    uint64_t startMicroseconds;
};
static_assert(sizeof(BSDInfo) == 136);
static_assert(offsetof(BSDInfo, ppid) == 16);
static_assert(offsetof(BSDInfo, comm) == 48);
static_assert(offsetof(BSDInfo, name) == 64);
static_assert(offsetof(BSDInfo, startSeconds) == 120);

/// `struct rusage_info_v2`.
struct RusageInfoV2 {
    uint8_t uuid[16];
    uint64_t userTime, systemTime, pkgIdleWakeups, interruptWakeups, pageins, wiredSize,
        residentSize, physFootprint, startAbstime, exitAbstime, childUserTime, childSystemTime,
        childPkgIdleWakeups, childInterruptWakeups, childPageins, childElapsedAbstime,
        diskioBytesRead, diskioBytesWritten;
};
static_assert(sizeof(RusageInfoV2) == 160);
static_assert(offsetof(RusageInfoV2, physFootprint) == 72);

/// A fixed-size name field up to its first zero byte (a full field has none).
std::string field(const char* bytes, size_t size) {
    const void* zero = std::memchr(bytes, 0, size);
    return std::string(bytes,
                       zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size);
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
    BSDInfo info{};
    if (proc_pidinfo(pid, procPidTBSDInfo, 0, &info, sizeof info) !=
        static_cast<int>(sizeof info)) {
        return std::nullopt;
    }
    ProcessRecord record;
    record.ppid = static_cast<int32_t>(info.ppid);
    record.shortName = field(info.comm, sizeof info.comm);
    record.longName = field(info.name, sizeof info.name);
    record.startSeconds = info.startSeconds;
    record.startMicroseconds = info.startMicroseconds;

    RusageInfoV2 usage{};
    // The parameter is typed as a pointer to `rusage_info_t` (itself `void*`), but the kernel
    // fills the record it points at: pass the record's own address.
    if (proc_pid_rusage(pid, rusageInfoV2, reinterpret_cast<void**>(&usage)) == 0) {
        record.hasUsage = true;
        record.footprintBytes = usage.physFootprint;
        record.cpuTicks = usage.userTime + usage.systemTime;
    }
    return record;
}

CPUTimebase cpuTimebase() {
    KettleMachTimebase base{};
    if (mach_timebase_info(&base) != 0 || base.numer == 0 || base.denom == 0) return {};
    return {.numer = base.numer, .denom = base.denom};
}

}  // namespace kettle::platform
