#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/time_format.h"
#include "governor/slim_status.h"

namespace kettle {

/// What one governor pass measured and decided for one booted simulator.
struct SimulatorState {
    std::string udid;
    std::string name;
    std::string runtime;
    std::string deviceSet;  ///< "default", or the path of the set
    int64_t processes = 0;
    int64_t memoryBytes = 0;
    double cpuPercent = 0;  ///< of one core, since the previous pass; may exceed 100
    SlimStatus slim = SlimStatus::pending;
    int64_t labelsRemaining = 0;
    std::optional<std::string> slimError;
    int64_t throttledProcesses = 0;
    std::optional<TimePoint> bootedAt;
    std::optional<std::string> audioOutput;
    std::optional<bool> audioRoutePending;
    std::optional<std::string> deviceType;
    std::optional<int64_t> estimatedSavedBytes;
    /// True while the queue keeps it parked (every process stopped); absent otherwise.
    std::optional<bool> parked;

    const std::string& id() const { return udid; }

    bool operator==(const SimulatorState&) const = default;
};

/// Absent fields are left out. Reading requires udid, name, runtime, deviceSet, processes,
/// memoryBytes, cpuPercent, slim (a known value), labelsRemaining and throttledProcesses, and
/// throws JSONDecode::Failure when one is missing or any present value has the wrong type.
void to_json(nlohmann::json& json, const SimulatorState& state);
void from_json(const nlohmann::json& json, SimulatorState& state);

}  // namespace kettle
