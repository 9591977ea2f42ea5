#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kettle::testing {

/// `kettled run` in the background, as the LaunchAgent keeps it, its output in a file; SIGTERM
/// when the object ends, unless `stop` came first.
class RunningDaemon {
  public:
    explicit RunningDaemon(std::filesystem::path output);
    ~RunningDaemon();
    RunningDaemon(const RunningDaemon&) = delete;
    RunningDaemon& operator=(const RunningDaemon&) = delete;

    /// SIGTERM, then the exit code (128 + signal when killed by one).
    int stop();

    pid_t pid() const { return pid_; }

    /// The messages of the log lines so far, without their timestamps.
    std::vector<std::string> messages() const;

    /// How many messages begin with `prefix`.
    size_t count(const std::string& prefix) const;

  private:
    std::filesystem::path output_;
    pid_t pid_ = 0;
};

}  // namespace kettle::testing
