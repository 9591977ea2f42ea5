#include "daemon_loop.h"

#include <algorithm>
#include <cstdint>

namespace kettle::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

/// Between `shortest` and a day: a huge configured interval must not overflow a sleep's clock.
std::chrono::duration<double> bounded(double seconds, double shortest) {
    return std::chrono::duration<double>(std::clamp(seconds, shortest, 86400.0));
}

}  // namespace

DaemonLoop::DaemonLoop(Steps steps)
    : steps_(std::move(steps)),
      // One step at a time and none waiting: a step due while one runs is left out.
      queueLane_("kettle.queue-step", 1, 0),
      heartbeat_([this] { beat(); }) {}

DaemonLoop::~DaemonLoop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    heartbeat_.join();
    queueLane_.waitUntilIdle();
}

void DaemonLoop::run(const std::function<bool()>& goOn) {
    auto passStarted = SteadyClock::now();
    steps_.pass();
    for (uint64_t passes = 1;; ++passes) {
        if (passes % 3 == 0) queueLane_.submit(steps_.queueStep);
        // A pass that ran past the interval is followed by a second's pause all the same.
        const std::chrono::duration<double> elapsed = SteadyClock::now() - passStarted;
        steps_.sleep(bounded(steps_.pollSeconds() - elapsed.count(), 1.0));
        if (!goOn()) return;
        passStarted = SteadyClock::now();
        steps_.pass();
    }
}

void DaemonLoop::beat() {
    for (;;) {
        const auto pause = bounded(steps_.pollSeconds() / 2, 0.5);
        {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, pause, [this] { return stopping_; })) return;
        }
        steps_.heartbeat();
    }
}

}  // namespace kettle::cli
