#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kettle {

/// What the pool keeps booted between turns: the `warm` object of pool.json. A pool without
/// it ends every turn with a shutdown and boots the simulator again for the next one.
struct PoolWarm {
    /// A turn that ends while an agent waits for its simulator is wiped with the simulator
    /// kept booted and handed on without a boot.
    bool handOn = false;
    /// Most wiped simulators nobody waits for that stay booted, parked (their processes
    /// stopped) until a grant continues them.
    int64_t parked = 0;

    /// The most `parked` may be.
    static constexpr int64_t maxParked = 32;

    bool operator==(const PoolWarm&) const = default;
    /// Whether it keeps anything warm at all.
    bool any() const { return handOn || parked > 0; }
};

nlohmann::json toJSON(const PoolWarm& warm);
/// The `warm` member of a pool file; nothing when there is none or it is not an object with a
/// Boolean `handOn` (may be left out) and a whole `parked` from 0 to maxParked (may be left out).
std::optional<PoolWarm> poolWarmIn(const nlohmann::json& poolFile);

}  // namespace kettle
