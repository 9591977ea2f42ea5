#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "programs.h"
#include "temp_home.h"

namespace kettle::testing {

/// A queue test on stand-in simulators in a home of its own, the queue's home inside it: the Mac
/// has half its memory free, a boot takes a tenth of a second and service processes are small.
/// Every simulator is shut down before the home goes.
class QueueStandinFixture : public ::testing::Test {
  protected:
    TempHome home;

    void SetUp() override {
        home.setEnv("KETTLE_STANDIN_FREE_PERCENT", "50");
        home.setEnv("KETTLE_STANDIN_BOOT_SECONDS", "0.1");
        home.setEnv("KETTLE_STANDIN_PROCESS_KB", "64");
    }
    void TearDown() override { runProgram("xcrun", {"simctl", "shutdown", "all"}); }

    std::filesystem::path harbor() const { return home.path() / "harbor"; }
};

}  // namespace kettle::testing
