#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/work_pool.h"

namespace kettle::cli {

/// The rhythm of `kettled run`: a governor pass every poll interval on the calling thread, one
/// step of the agent queue after every third pass, so that expiries, reclaims and offers happen
/// even when no agent calls, and a heartbeat.
///
/// A queue step can wipe and boot simulators for minutes, so it runs on a thread of its own and
/// holds up no pass; a step due while the last one still runs is left out, since the running
/// one does the same work. The heartbeat runs on a thread of its own too, so that it goes on
/// while a pass runs long.
class DaemonLoop {
  public:
    struct Steps {
        std::function<void()> pass;
        /// The poll interval in force, read before every pause.
        std::function<double()> pollSeconds;
        std::function<void()> queueStep;
        /// Called twice a poll interval, whether a pass runs or not.
        std::function<void()> heartbeat;
        std::function<void(std::chrono::duration<double>)> sleep;
    };

    explicit DaemonLoop(Steps steps);
    /// Stops the heartbeat, then waits for a queue step still under way.
    ~DaemonLoop();
    DaemonLoop(const DaemonLoop&) = delete;
    DaemonLoop& operator=(const DaemonLoop&) = delete;

    /// The first pass, then after each pause another one for as long as `goOn` says so.
    void run(const std::function<bool()>& goOn);

  private:
    void beat();

    const Steps steps_;
    WorkPool queueLane_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread heartbeat_;
};

}  // namespace kettle::cli
