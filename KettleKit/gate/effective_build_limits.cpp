#include "gate/effective_build_limits.h"

namespace kettle {

BuildGate::Limits effectiveBuildLimits(const Config& config, const MachineInfo& machine) {
    // The automatic jobs divide by the automatic slot count even when buildSlots is set.
    const auto [automaticSlots, automaticJobs] = machine.recommendedBuildLimits();
    return BuildGate::Limits(config.buildSlots > 0 ? config.buildSlots : automaticSlots,
                             config.buildJobs > 0 ? config.buildJobs : automaticJobs,
                             config.buildNice, config.buildWaitSeconds);
}

BuildGate::Limits effectiveBuildLimits(const Config& config) {
    return effectiveBuildLimits(config, MachineInfo::read());
}

}  // namespace kettle
