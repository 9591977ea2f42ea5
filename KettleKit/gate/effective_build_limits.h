#pragma once

#include "base/config.h"
#include "gate/build_limits.h"
#include "governor/machine_info.h"

namespace kettle {

/// The gate's limits from the configuration and this Mac's performance cores: `buildSlots` and
/// `buildJobs` when above 0, else the machine's recommended values (2 slots from 8 performance
/// cores up, else 1; jobs the cores divided by that automatic slot count, at least 2).
BuildGate::Limits effectiveBuildLimits(const Config& config);

/// The same rule for a given machine.
BuildGate::Limits effectiveBuildLimits(const Config& config, const MachineInfo& machine);

}  // namespace kettle
