#pragma once
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace kettle::testing {

/// Stand-in simulators for a test that runs in a TempHome: creates and boots them through the
/// xcrun stand-in, looks at their processes and the stand-in's bookkeeping, and shuts every
/// set it used down when it ends, so no process tree outlives the test.
class StandinSimulators {
  public:
    StandinSimulators() = default;
    ~StandinSimulators();
    StandinSimulators(const StandinSimulators&) = delete;
    StandinSimulators& operator=(const StandinSimulators&) = delete;

    /// The new UDID; empty (with a test failure) when simctl create failed.
    std::string create(const std::string& name, const std::string& set = "default",
                       const std::string& type = "iPhone 17 Pro",
                       const std::string& runtime = "iOS 26.5");
    /// Boots and waits for the boot to finish (`simctl bootstatus -b`).
    bool boot(const std::string& udid, const std::string& set = "default");
    bool shutdown(const std::string& udid, const std::string& set = "default");
    /// create + boot.
    std::string createBooted(const std::string& name, const std::string& set = "default");

    /// <set folder>/<udid>: device.plist, data/, standin.json and the launchctl bookkeeping.
    static std::filesystem::path deviceDir(const std::string& udid,
                                           const std::string& set = "default");
    /// Writes the device's standin.json (processKB, labelKB, bootSeconds, ignoredOverrides).
    static void writeSettings(const std::string& udid, const std::string& set,
                              const nlohmann::json& settings);

    /// The running launchd_sim of the device, or 0.
    static pid_t launchdSim(const std::string& udid);
    /// The labels of the device's running service processes.
    static std::set<std::string> runningServices(const std::string& udid);
    /// Every live process whose process group is the device's launchd_sim's (0: none).
    static std::vector<pid_t> processGroup(pid_t leader);

    /// standin-launchctl.json: inFlight, maxInFlight, count.
    static nlohmann::json launchctlCounts(const std::string& udid,
                                          const std::string& set = "default");
    /// standin-launchctl.log: one line per launchctl command, e.g. "launchctl disable system/x".
    static std::vector<std::string> launchctlJournal(const std::string& udid,
                                                     const std::string& set = "default");

  private:
    std::set<std::string> sets_;
};

}  // namespace kettle::testing
