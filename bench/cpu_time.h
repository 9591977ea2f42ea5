#pragma once
// CPU time as the benchmarks count it: user plus system, in seconds.
#include <sys/resource.h>
#include <sys/time.h>

namespace kettle::bench {

inline double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

/// User plus system time of one `rusage`.
inline double cpuSeconds(const rusage& usage) {
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// CPU seconds used so far by this process (`who` RUSAGE_SELF) or its reaped children
/// (RUSAGE_CHILDREN).
inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return cpuSeconds(usage);
}

}  // namespace kettle::bench
