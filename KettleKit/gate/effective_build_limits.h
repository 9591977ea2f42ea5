#pragma once
#include <cstdint>

#include "base/config.h"
#include "gate/build_limits.h"

namespace kettle {

/// The gate's limits from the configuration and this Mac's performance cores: `buildSlots` and
/// `buildJobs` when above 0, else automatic values (2 slots from 8 performance cores up, else 1;
/// jobs the cores divided by the automatic slot count, at least 2).
BuildGate::Limits effectiveBuildLimits(const Config& config);

/// The same rule for a given number of performance cores.
BuildGate::Limits effectiveBuildLimits(const Config& config, int64_t performanceCores);

}  // namespace kettle
