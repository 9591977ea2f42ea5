/*
 * Converts a savings point to and from a JSON object with short keys; a missing key throws,
 * possibly after earlier fields have been set.
 */
#include "memory/history_point.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"

namespace kettle {

void to_json(nlohmann::json& json, const HistoryPoint& point) {
    json = {{"t", iso8601(point.t)}, {"saved", point.saved}, {"sims", point.sims}};
}

void from_json(const nlohmann::json& json, HistoryPoint& point) {
    using namespace JSONDecode;
    point.t = date(required(json, "t"));
    point.saved = integer<int64_t>(required(json, "saved"));
    point.sims = integer<int64_t>(required(json, "sims"));
}

}  // namespace kettle
