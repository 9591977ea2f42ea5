#pragma once
#include <memory>

#include "base/log.h"
#include "base/work_pool.h"
#include "governor/daemon_state.h"
#include "governor/governor_world.h"

namespace kettle {

class GovernorCore;

/// The heart of the daemon. Each pass (`tick`) lists the simulators, measures every booted one,
/// slims it in the background when needed, lowers its processes' priority, estimates what
/// slimming saves, samples baselines, routes audio, applies the limits, records the savings
/// history and writes state.json. What it remembers between passes is lost on restart.
class Governor {
  public:
    Governor(std::shared_ptr<GovernorWorld> world, LogFunction log);
    /// Background work not yet started is dropped; work already running finishes first.
    ~Governor();
    Governor(const Governor&) = delete;
    Governor& operator=(const Governor&) = delete;

    /// One pass. Call it from one thread at a time.
    DaemonState tick();

    /// The configured pass interval.
    double pollSeconds() const;

    /// While a pass has run for a poll interval or longer, tells the readers of state.json that
    /// the daemon still runs it, at most once an interval: the state last written is written
    /// again with the start of that pass and the time now. Call it from any thread, more often
    /// than once an interval.
    void heartbeat();

    /// Returns once the background work handed over so far (slimming, observations,
    /// shutdowns) has finished.
    void waitForBackgroundWork();

  private:
    std::shared_ptr<GovernorCore> core_;
    /// Slimming attempts and baseline observations, which may take minutes each.
    WorkPool pool_;
    /// Shutdowns, on a lane of their own: one that is due never waits behind slimming.
    WorkPool shutdowns_;
};

}  // namespace kettle
