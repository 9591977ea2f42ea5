#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/time_format.h"

namespace kettle {

/// One process as a snapshot saw it.
struct ProcInfo {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string name;  ///< the long name, else the short command name; valid UTF-8
    /// Physical footprint in bytes; read only for the process trees the snapshot was asked to
    /// measure, so absent for every other process and for one whose memory was unreadable.
    std::optional<int64_t> footprint;
    uint64_t cpuNanos = 0;               ///< user plus system CPU time; 0 when it was unreadable
    std::optional<TimePoint> startTime;  ///< absent when the kernel gives no start time

    bool operator==(const ProcInfo&) const = default;
};

}  // namespace kettle
