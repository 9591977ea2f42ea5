// The daemon's rhythm with passes and queue steps of the test's own: which pass a queue step
// follows, that a queue step, however long, holds up neither the passes nor another step, and
// that the heartbeat goes on during a pass.
#include "daemon_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kettle::cli {
namespace {

using namespace std::chrono_literals;

/// Passes and queue steps that record what ran; a queue step waits for `open` (for a minute at
/// most, so that a loop that waits for it fails instead of hanging).
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int passes = 0;
    std::vector<int> stepsAfterPass;
    std::vector<std::thread::id> stepThreads;
    bool stepWaitedInVain = false;

    /// The fourth pass waits until the first step has started, so that the step's place in the
    /// rhythm does not hang on when its thread gets going.
    void pass() {
        std::unique_lock guard(mutex);
        if (passes == 3) changed.wait_for(guard, 60s, [this] { return !stepsAfterPass.empty(); });
        ++passes;
    }
    void queueStep() {
        std::unique_lock guard(mutex);
        stepsAfterPass.push_back(passes);
        stepThreads.push_back(std::this_thread::get_id());
        changed.notify_all();
        if (!changed.wait_for(guard, 60s, [this] { return open; })) {
            stepWaitedInVain = true;
            open = true;
        }
    }
    void openSteps() {
        {
            std::lock_guard guard(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

DaemonLoop::Steps stepsOf(Recorder& recorder) {
    return {[&recorder] { recorder.pass(); }, [] { return 5.0; },
            [&recorder] { recorder.queueStep(); }, [] {}, [](std::chrono::duration<double>) {}};
}

TEST(DaemonLoop, AQueueStepFollowsEveryThirdPassAndHoldsNothingUp) {
    Recorder recorder;
    {
        DaemonLoop loop(stepsOf(recorder));
        // Nine passes while the first step, due after the third, has not ended: the steps due
        // after the sixth and the ninth find it still running and are left out.
        loop.run([&recorder] {
            std::lock_guard guard(recorder.mutex);
            return recorder.passes < 9;
        });
        {
            std::lock_guard guard(recorder.mutex);
            EXPECT_EQ(recorder.passes, 9);
            EXPECT_EQ(recorder.stepsAfterPass, std::vector<int>{3});
        }
        recorder.openSteps();
    }
    EXPECT_FALSE(recorder.stepWaitedInVain);
    ASSERT_EQ(recorder.stepThreads.size(), 1u);
    EXPECT_NE(recorder.stepThreads[0], std::this_thread::get_id());
}

TEST(DaemonLoop, TheHeartbeatGoesOnWhileAPassRunsLong) {
    std::mutex mutex;
    std::condition_variable beaten;
    int beats = 0;
    bool heardTwice = false;
    const auto longPass = [&] {
        std::unique_lock guard(mutex);
        heardTwice = beaten.wait_for(guard, 60s, [&] { return beats >= 2; });
    };
    const auto beat = [&] {
        {
            std::lock_guard guard(mutex);
            ++beats;
        }
        beaten.notify_all();
    };
    DaemonLoop loop(
        {longPass, [] { return 1.0; }, [] {}, beat, [](std::chrono::duration<double>) {}});
    loop.run([] { return false; });
    EXPECT_TRUE(heardTwice);
}

}  // namespace
}  // namespace kettle::cli
