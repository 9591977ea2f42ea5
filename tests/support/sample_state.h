#pragma once
#include <chrono>

#include "governor/daemon_state.h"
#include "temp_home.h"

namespace kettle::testing {

/// An iPhone 16 Pro on iOS 26.1 in the default set, slimmed, 23 processes in 1.2 GB, its audio
/// on the silent device and some 640 MB saved: the simulator the state tests start from.
SimulatorState sampleSimulator();

/// A daemon's state without simulators, written `age` ago by pid 4321. It starts on a whole
/// second, as state.json keeps it, so the age read back is `age` (or a second more).
DaemonState daemonStateAged(std::chrono::seconds age);

/// Writes `state` as the support folder's state.json.
void writeDaemonState(const TempHome& home, const DaemonState& state);

}  // namespace kettle::testing
