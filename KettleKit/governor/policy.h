#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "base/machine_info.h"
#include "governor/limit_alert.h"
#include "governor/simulator_state.h"
#include "settings/config.h"

/// The governor's pure decisions about limits: which alerts to publish and which simulators to
/// shut down. No state, no commands, no files.
namespace kettle::Policy {

/// 2 below 16 GiB of memory, else one simulator per 8 GiB, at most 8.
int64_t recommendedMaxSimulators(const MachineInfo& machine);

/// Per-simulator memory, total memory and too-many alerts (each switched off by a limit of 0 or
/// less), then one error alert per simulator whose slimming failed.
std::vector<LimitAlert> alerts(const Config& config, const std::vector<SimulatorState>& sims);

/// With `enforceMaxBooted`, the simulators to shut down to get back to `maxBootedSimulators`:
/// the most recently booted non-excluded ones first, an unknown boot time counting as newest,
/// and parked ones (the queue's, serving nobody) before all others.
std::vector<SimulatorState> shutdownVictims(const Config& config,
                                            const std::vector<SimulatorState>& sims);

struct LowMemoryDecision {
    std::optional<LimitAlert> alert;
    std::optional<SimulatorState> victim;
};

/// When available memory is below `memoryFloorPercent`: the alert, and with
/// `shutDownOnLowMemory` the most recently booted non-excluded simulator (an unknown boot time
/// counting as oldest here), chosen among the parked ones when there are any.
LowMemoryDecision lowMemory(const Config& config, const MachineInfo& machine,
                            const std::vector<SimulatorState>& sims);

}  // namespace kettle::Policy
