#include "daemon_loop.h"

#include <algorithm>
#include <cstdint>

namespace kettle::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

/// Never shorter than a second, and a day at most: a huge configured interval must not overflow
/// the sleep's clock.
std::chrono::duration<double> pause(double seconds) {
    return std::chrono::duration<double>(std::clamp(seconds, 1.0, 86400.0));
}

}  // namespace

DaemonLoop::DaemonLoop(Steps steps) : steps_(std::move(steps)) {}

void DaemonLoop::run(const std::function<bool()>& goOn) {
    auto passStarted = SteadyClock::now();
    steps_.pass();
    for (uint64_t passes = 1;; ++passes) {
        if (passes % 3 == 0) steps_.queueStep();
        const std::chrono::duration<double> elapsed = SteadyClock::now() - passStarted;
        steps_.sleep(pause(steps_.pollSeconds() - elapsed.count()));
        if (!goOn()) return;
        passStarted = SteadyClock::now();
        steps_.pass();
    }
}

}  // namespace kettle::cli
