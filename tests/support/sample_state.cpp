/*
 * Builds daemon and simulator states with fixed values and stores them where a TempHome keeps its
 * support folder.
 */
#include "sample_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_file.h"

namespace kettle::testing {

SimulatorState sampleSimulator() {
    SimulatorState sim;
    sim.udid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    sim.name = "iPhone 16 Pro";
    sim.runtime = "iOS 26.1";
    sim.deviceSet = "default";
    sim.processes = 23;
    sim.memoryBytes = 1'288'490'188;  // 1.2 GB
    sim.cpuPercent = 3.2;
    sim.slim = SlimStatus::slim;
    sim.throttledProcesses = 23;
    sim.audioOutput = "KettleSilence_UID";
    sim.audioRoutePending = false;
    sim.estimatedSavedBytes = 671'088'640;  // 640 MB
    return sim;
}

DaemonState daemonStateAged(std::chrono::seconds age) {
    DaemonState state;
    // The fraction goes before the age comes off: at 12:00:05.8, an age of 10 s gives 11:59:55.
    state.updatedAt = std::chrono::floor<std::chrono::seconds>(Clock::now()) - age;
    state.pid = 4321;
    return state;
}

void writeDaemonState(const TempHome& home, const DaemonState& state) {
    std::filesystem::create_directories(home.support());
    // A result that tests true is an error. ASSERT leaves only this helper, so the calling test
    // carries on after the recorded failure.
    ASSERT_FALSE(JSONFile::write(state, home.support() / "state.json"));
}

}  // namespace kettle::testing
