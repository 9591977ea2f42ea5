#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace kettle {

/// Memory that slimming saved over a window of the savings history: the mean and the peak of
/// the per-minute points recorded while simulators ran, their integral in GiB-hours (each point
/// one minute) and the number of such points.
struct SavingsSummary {
    int64_t averageBytes = 0;
    int64_t peakBytes = 0;
    double gbHours = 0;
    int64_t activeMinutes = 0;

    bool operator==(const SavingsSummary&) const = default;
};

/// All four keys are written and all four are required when reading (`from_json` throws
/// JSONDecode::Failure otherwise).
void to_json(nlohmann::json& json, const SavingsSummary& summary);
void from_json(const nlohmann::json& json, SavingsSummary& summary);

}  // namespace kettle
