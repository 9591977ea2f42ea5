/*
 * Converts a SavingsSummary to and from a JSON object that has one key per field, with both
 * directions using the same four names.
 */
#include "memory/savings_summary.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"

namespace kettle {

void to_json(nlohmann::json& json, const SavingsSummary& summary) {
    json = {{"averageBytes", summary.averageBytes},
            {"peakBytes", summary.peakBytes},
            {"gbHours", summary.gbHours},
            {"activeMinutes", summary.activeMinutes}};
}

void from_json(const nlohmann::json& json, SavingsSummary& summary) {
    using namespace JSONDecode;
    // The fields are filled one after another, so a throw at a later key leaves the earlier ones
    // already overwritten.
    summary.averageBytes = integer<int64_t>(required(json, "averageBytes"));
    summary.peakBytes = integer<int64_t>(required(json, "peakBytes"));
    summary.gbHours = real(required(json, "gbHours"));
    summary.activeMinutes = integer<int64_t>(required(json, "activeMinutes"));
}

}  // namespace kettle
