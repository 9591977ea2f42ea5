#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "base/time_format.h"

namespace kettle {

/// What slimming saved across the booted simulators at one moment.
struct HistoryPoint {
    TimePoint t;
    int64_t saved = 0;  ///< bytes: the sum of the simulators' estimates
    int64_t sims = 0;   ///< booted simulators at that moment

    bool operator==(const HistoryPoint&) const = default;
};

void to_json(nlohmann::json& json, const HistoryPoint& point);
/// All three keys are required (throws JSONDecode::Failure otherwise).
void from_json(const nlohmann::json& json, HistoryPoint& point);

}  // namespace kettle
