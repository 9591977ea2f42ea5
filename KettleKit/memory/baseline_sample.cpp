/*
 * Converts a memory sample to and from a flat JSON object, with the time written as ISO 8601 text.
 */
#include "memory/baseline_sample.h"

#include <nlohmann/json.hpp>

#include "base/json_decode.h"

namespace kettle {

void to_json(nlohmann::json& json, const BaselineSample& sample) {
    json = {{"runtime", sample.runtime},     {"deviceType", sample.deviceType},
            {"profile", sample.profile},     {"bytes", sample.bytes},
            {"processes", sample.processes}, {"measuredAt", iso8601(sample.measuredAt)},
            {"source", sample.source}};
}

void from_json(const nlohmann::json& json, BaselineSample& sample) {
    using namespace JSONDecode;
    // Fields are filled in turn, so a throw on a later key leaves the earlier ones already
    // overwritten; Baselines::read avoids a half-filled sample by decoding into a temporary.
    sample.runtime = text(required(json, "runtime"));
    sample.deviceType = text(required(json, "deviceType"));
    sample.profile = text(required(json, "profile"));
    sample.bytes = integer<int64_t>(required(json, "bytes"));
    sample.processes = integer<int64_t>(required(json, "processes"));
    sample.measuredAt = date(required(json, "measuredAt"));
    sample.source = text(required(json, "source"));
}

}  // namespace kettle
