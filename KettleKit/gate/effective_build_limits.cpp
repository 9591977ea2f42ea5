/*
 * Settles the gate's limits, letting configured values above 0 win over those derived from the
 * performance cores.
 */
#include "gate/effective_build_limits.h"

#include <algorithm>

namespace kettle {

std::pair<int64_t, int64_t> recommendedBuildLimits(const MachineInfo& machine) {
    const int64_t slots = machine.performanceCores < 8 ? 1 : 2;
    // 6 cores give 1 slot with 6 jobs, 10 give 2 with 5, and a single core still gets 2 jobs.
    return {slots, std::max<int64_t>(machine.performanceCores / slots, 2)};
}

BuildGate::Limits effectiveBuildLimits(const Config& config, const MachineInfo& machine) {
    // The automatic jobs divide by the automatic slot count even when buildSlots is set.
    const auto [automaticSlots, automaticJobs] = recommendedBuildLimits(machine);
    // On 10 cores, buildSlots 4 with buildJobs 0 gives 4 slots of 5 jobs.
    return BuildGate::Limits(config.buildSlots > 0 ? config.buildSlots : automaticSlots,
                             config.buildJobs > 0 ? config.buildJobs : automaticJobs,
                             config.buildNice, config.buildWaitSeconds);
}

BuildGate::Limits effectiveBuildLimits(const Config& config) {
    return effectiveBuildLimits(config, MachineInfo::read());
}

}  // namespace kettle
