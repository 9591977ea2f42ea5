#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/time_format.h"

namespace kettle {

/// One measurement of a simulator's process tree shortly after a boot, stock (empty profile)
/// or slim with the label set the profile names.
struct BaselineSample {
    std::string runtime;     ///< e.g. "iOS 26.1", compared exactly
    std::string deviceType;  ///< e.g. "iPhone-16-Pro", compared exactly
    std::string profile;     ///< "" for stock, else the profile hash of the disabled labels
    int64_t bytes = 0;       ///< sum of the tree's physical footprints
    int64_t processes = 0;
    TimePoint measuredAt;
    std::string source;  ///< "observed" (the governor) or "calibrate"

    bool operator==(const BaselineSample&) const = default;
};

void to_json(nlohmann::json& json, const BaselineSample& sample);
/// Every key is required (throws JSONDecode::Failure otherwise).
void from_json(const nlohmann::json& json, BaselineSample& sample);

}  // namespace kettle
