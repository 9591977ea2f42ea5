#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kettle::platform {

/// What the kernel tells about one process, in the kernel's own units; the sampling code above
/// turns it into a `ProcInfo`. The memory footprint is not part of it: it is read on its own,
/// only for the processes whose memory is reported (`readFootprint`).
struct ProcessRecord {
    int32_t ppid = 0;
    std::string shortName;      ///< raw bytes of the command name, at most 16
    std::string longName;       ///< raw bytes of the registered long name, at most 32; may be empty
    uint64_t startSeconds = 0;  ///< wall-clock start, seconds since 1970; 0 when unknown
    uint64_t startMicroseconds = 0;
    bool hasCPUTime = false;  ///< false when the CPU time could not be read
    uint64_t cpuTicks = 0;    ///< user plus system CPU time, in units of `cpuTimebase()`
};

/// Converts `cpuTicks` to nanoseconds: ns = ticks × numer ÷ denom.
struct CPUTimebase {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

/// Every process id the kernel lists right now (unordered; may include 0).
std::vector<int32_t> listAllPids();

/// One process, or nothing when it has ended or may not be read by this user.
std::optional<ProcessRecord> readProcess(int32_t pid);

/// The physical footprint of one process in bytes, read now: the memory it holds privately,
/// leaving out what it shares with others (mapped files, shared libraries). Nothing when it has
/// ended or may not be read by this user.
std::optional<uint64_t> readFootprint(int32_t pid);

/// The unit of `ProcessRecord::cpuTicks`; constant for the life of the machine's boot.
CPUTimebase cpuTimebase();

}  // namespace kettle::platform
