#pragma once
#include <chrono>
#include <functional>

namespace kettle::cli {

/// The rhythm of `kettled run`: a governor pass every poll interval, and one step of the agent
/// queue after every third pass, so that expiries, reclaims and offers happen even when no agent
/// calls.
class DaemonLoop {
  public:
    struct Steps {
        std::function<void()> pass;
        /// The poll interval in force, read before every pause.
        std::function<double()> pollSeconds;
        std::function<void()> queueStep;
        std::function<void(std::chrono::duration<double>)> sleep;
    };

    explicit DaemonLoop(Steps steps);

    /// The first pass, then after each pause another one for as long as `goOn` says so.
    void run(const std::function<bool()>& goOn);

  private:
    Steps steps_;
};

}  // namespace kettle::cli
