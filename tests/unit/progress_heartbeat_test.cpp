#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/progress_heartbeat.h"
#include "eventually.h"

namespace kettle {
namespace {

using namespace std::chrono_literals;

TEST(ProgressHeartbeat, TicksWhileAliveAndStopsWhenGone) {
    std::atomic<int> lines{0};
    std::atomic<int64_t> seconds{0};
    // Every look at the clock is a minute later, so every tick is due.
    ProgressReporter reporter(
        true, [&](std::string_view) { ++lines; },
        [&] { return ProgressReporter::Clock::time_point(std::chrono::minutes(++seconds)); });
    reporter.set("waiting for a simulator", "request r1");
    {
        const ProgressHeartbeat heartbeat(reporter, 1ms);
        EXPECT_TRUE(testing::eventually([&] { return lines >= 2; }));
    }
    // Gone means joined: nothing ticks any more.
    const int afterwards = lines;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lines, afterwards);
}

}  // namespace
}  // namespace kettle
