#pragma once
#include <cstdint>

#include "base/time_format.h"
#include "governor/simulator_state.h"
#include "sim/sim_incident.h"

/// What the governor records when it shuts a simulator down, for the agent that held it.
namespace kettle::ShutdownIncident {

/// `sim` was shut down at `at` because `booted` simulators ran, more than `maxBooted`.
SimIncident overBootedCap(const SimulatorState& sim, int64_t booted, int64_t maxBooted,
                          TimePoint at);

/// `sim` was shut down at `at` because `freePercent` of memory was left, below `floorPercent`.
SimIncident lowMemory(const SimulatorState& sim, int64_t freePercent, int64_t floorPercent,
                      TimePoint at);

}  // namespace kettle::ShutdownIncident
