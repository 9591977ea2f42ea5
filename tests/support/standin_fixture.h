#pragma once
#include <gtest/gtest.h>

#include "standin_simulators.h"
#include "temp_home.h"

namespace kettle::testing {

/// A test on stand-in simulators in a home of its own. Their service processes are small (64 KB
/// each) and a boot takes a tenth of a second, so that a test boots several on a loaded machine
/// without waiting; the simulators are shut down before the home goes.
class StandinFixture : public ::testing::Test {
  protected:
    StandinFixture() {
        home_.setEnv("KETTLE_STANDIN_PROCESS_KB", "64");
        home_.setEnv("KETTLE_STANDIN_BOOT_SECONDS", "0.1");
    }

    TempHome home_;
    StandinSimulators sims_;
};

}  // namespace kettle::testing
