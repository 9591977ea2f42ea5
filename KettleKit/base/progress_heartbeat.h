#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/progress_reporter.h"

namespace kettle {

/// Ticks a progress reporter from a thread of its own while the caller is inside a call it
/// cannot break into (a simulator boot, a batch of launchctl commands, a queue wait). The thread
/// exists only while the reporter is enabled, so off a terminal nothing runs beside the work.
/// Destroying the heartbeat stops and joins its thread.
class ProgressHeartbeat {
  public:
    explicit ProgressHeartbeat(ProgressReporter& reporter,
                               std::chrono::milliseconds period = std::chrono::seconds(1));
    ~ProgressHeartbeat();
    ProgressHeartbeat(const ProgressHeartbeat&) = delete;
    ProgressHeartbeat& operator=(const ProgressHeartbeat&) = delete;

  private:
    void beat();

    ProgressReporter& reporter_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kettle
