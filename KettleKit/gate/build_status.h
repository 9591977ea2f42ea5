#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace kettle::BuildGate {

/// The gate's occupancy: builds holding a slot and live processes waiting for one. Published in
/// `state.json` as {"running": n, "waiting": n}.
struct Status {
    int64_t running = 0;
    int64_t waiting = 0;

    bool operator==(const Status&) const = default;
};

void to_json(nlohmann::json& json, const Status& status);
/// Requires both keys as integers; throws nlohmann::json::exception otherwise.
void from_json(const nlohmann::json& json, Status& status);

}  // namespace kettle::BuildGate
