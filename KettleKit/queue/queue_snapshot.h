#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kettle {

/// The picture of the simulators the scheduler works from; cached in the database's
/// `snapshot` row as compact JSON.
struct QueueSnapshot {
    std::map<std::string, std::string> states;     ///< every listed simulator: UDID → state
    int64_t booted = 0;                            ///< how many of them are "Booted"
    std::optional<int64_t> freePct;                ///< the host's free memory, when known
    std::map<std::string, std::string> cliLeases;  ///< UDID → owner of a lease outside the queue
    /// UDID → what the queue does with a warm simulator (wiped and kept booted): "ready",
    /// "parked", "wiping", "parking", "resuming", "retiring", or "stale" for a change whose
    /// process died. Empty unless the pool keeps simulators warm.
    std::map<std::string, std::string> warm;

    bool operator==(const QueueSnapshot&) const = default;
};

void to_json(nlohmann::json& json, const QueueSnapshot& snapshot);
/// Throws nlohmann::json::exception when a key is missing or of the wrong type.
void from_json(const nlohmann::json& json, QueueSnapshot& snapshot);

}  // namespace kettle
