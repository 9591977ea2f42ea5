#pragma once
#include <cstdint>
#include <utility>

#include "base/machine_info.h"
#include "gate/build_limits.h"
#include "settings/config.h"

namespace kettle {

/// (slots, jobs) a machine can take: 1 slot below 8 performance cores, else 2; each slot's share
/// of the performance cores as jobs, at least 2.
std::pair<int64_t, int64_t> recommendedBuildLimits(const MachineInfo& machine);

/// The gate's limits from the configuration and this Mac's performance cores: `buildSlots` and
/// `buildJobs` when above 0, else the machine's recommended values (2 slots from 8 performance
/// cores up, else 1; jobs the cores divided by that automatic slot count, at least 2).
BuildGate::Limits effectiveBuildLimits(const Config& config);

/// The same rule for a given machine.
BuildGate::Limits effectiveBuildLimits(const Config& config, const MachineInfo& machine);

}  // namespace kettle
