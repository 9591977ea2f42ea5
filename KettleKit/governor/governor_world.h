#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/machine_info.h"
#include "base/process_snapshot.h"
#include "base/shell.h"
#include "base/time_format.h"
#include "gate/build_status.h"
#include "sim/device.h"
#include "sim/slim_result.h"

namespace kettle {

/// Everything the governor reads from or does to the outside world, except its own files in
/// `supportDir()` (settings, state, baselines, history, audio routes, the calibration mark),
/// which it reads and writes itself, so its decisions can be driven by a fake world, a fake
/// clock and a scratch folder. Implementations
/// must allow calls from several threads at once: background work uses it too.
class GovernorWorld {
  public:
    virtual ~GovernorWorld() = default;

    virtual TimePoint now() = 0;
    /// The minute of the hour of `time` on the local calendar.
    virtual int localMinute(TimePoint time) = 0;
    virtual int32_t processID() = 0;
    /// Where config.json, state.json, baselines.json, history.jsonl, audio-routed.json and
    /// calibrating.json live.
    virtual std::filesystem::path supportDir() = 0;
    /// The simulator queue's home, where incidents.json tells agents why a simulator went away.
    virtual std::filesystem::path queueHome() = 0;

    /// Simulators of the default set, then of each extra set.
    virtual std::vector<Device> devices(const std::vector<std::string>& extraSets) = 0;
    /// UDID → launchd_sim pid of each booted simulator; empty when that cannot be found out.
    virtual std::map<std::string, int32_t> launchdSimPIDs() = 0;
    /// Every process now, with the footprints of the trees rooted at `footprintRoots` (as
    /// `ProcessSnapshot::capture` reads them); no other process has one.
    virtual ProcessSnapshot snapshot(const std::vector<int32_t>& footprintRoots) = 0;
    virtual MachineInfo machine() = 0;

    /// Blocks until the attempt is over.
    virtual SlimResult slim(const std::string& udid, const std::string& set,
                            const std::vector<std::string>& labels, const LogFunction& log) = 0;
    virtual std::optional<std::set<std::string>> disabledLabels(const std::string& udid,
                                                                const std::string& set) = 0;
    virtual ShellResult shutdown(const std::string& udid, const std::string& set) = 0;

    virtual std::optional<int> niceValue(int32_t pid) = 0;
    virtual bool setNiceValue(int32_t pid, int value) = 0;
    virtual bool setBackground(int32_t pid, bool background) = 0;

    virtual bool silenceDriverLoaded() = 0;
    virtual std::optional<std::string> audioOutput(const std::filesystem::path& dataPath) = 0;
    virtual bool audioRouted(const std::filesystem::path& dataPath, const std::string& uid) = 0;
    virtual std::error_code routeAudio(const std::filesystem::path& dataPath,
                                       const std::string& uid) = 0;
    virtual std::error_code restoreAudio(const std::filesystem::path& dataPath) = 0;

    virtual BuildGate::Status buildStatus(int64_t slots) = 0;
};

}  // namespace kettle
