#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/machine_info.h"
#include "base/time_format.h"
#include "gate/build_status.h"
#include "governor/limit_alert.h"
#include "governor/simulator_state.h"
#include "memory/savings_summary.h"

namespace kettle {

/// Everything the governor knows after one pass: the content of state.json, which the status
/// command and the menu bar app read.
struct DaemonState {
    TimePoint updatedAt;
    int32_t pid = 0;
    std::vector<SimulatorState> simulators;
    std::vector<LimitAlert> alerts;
    std::optional<SavingsSummary> savings24h;
    std::optional<SavingsSummary> savings7d;
    std::optional<std::vector<std::string>> uncalibrated;
    std::optional<MachineInfo> machine;
    std::optional<BuildGate::Status> builds;
    /// Only while a pass runs long, in the state of the pass before: when the running pass
    /// started, and when the daemon last said that it still runs it.
    std::optional<TimePoint> passStartedAt;
    std::optional<TimePoint> heartbeatAt;

    /// Every outside command of a pass has a deadline far shorter: a pass that has run longer
    /// is stuck.
    static constexpr std::chrono::minutes longestPass{10};

    /// The state in `file`, or nothing when it is missing, unreadable or not a valid state.
    static std::optional<DaemonState> load(const std::filesystem::path& file);

    /// Whether the state is younger than the larger of 3 × `pollSeconds` and 15 seconds; an
    /// older one means the daemon has stopped or is stuck.
    bool isFresh(double pollSeconds, TimePoint now) const;

    /// Whether a daemon stands behind the state: it is fresh, or its daemon has said within the
    /// same limit that a pass is under way, which started less than `longestPass` ago.
    bool isLive(double pollSeconds, TimePoint now) const;

    int64_t totalMemoryBytes() const;
    int64_t totalProcesses() const;
    /// Absent estimates count as 0.
    int64_t estimatedSavedBytes() const;

    bool operator==(const DaemonState&) const = default;
};

/// Absent fields are left out; `simulators` and `alerts` are always written. Reading requires
/// updatedAt, pid, simulators and alerts, ignores unknown keys and throws
/// JSONDecode::Failure on any missing required key or badly typed value.
void to_json(nlohmann::json& json, const DaemonState& state);
void from_json(const nlohmann::json& json, DaemonState& state);

}  // namespace kettle
