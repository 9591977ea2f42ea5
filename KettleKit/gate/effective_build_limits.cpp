#include "gate/effective_build_limits.h"

#include <algorithm>
#include <thread>

namespace kettle {

namespace {

/// This Mac's performance cores; 8 when the host does not say.
int64_t performanceCoreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int64_t>(cores) : 8;
}

}  // namespace

BuildGate::Limits effectiveBuildLimits(const Config& config, int64_t performanceCores) {
    const int64_t automaticSlots = performanceCores >= 8 ? 2 : 1;
    const int64_t slots = config.buildSlots > 0 ? config.buildSlots : automaticSlots;
    // The automatic share divides by the automatic slot count even when buildSlots is set.
    const int64_t jobs = config.buildJobs > 0
                             ? config.buildJobs
                             : std::max<int64_t>(performanceCores / automaticSlots, 2);
    return BuildGate::Limits(slots, jobs, config.buildNice, config.buildWaitSeconds);
}

BuildGate::Limits effectiveBuildLimits(const Config& config) {
    return effectiveBuildLimits(config, performanceCoreCount());
}

}  // namespace kettle
