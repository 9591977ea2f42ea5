#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kettle {

/// The outcome of one slim or unslim pass. The pass succeeded exactly when `error` is absent;
/// `remaining` is then empty too.
struct SlimResult {
    /// Labels still not in the wanted state (slim: wanted but not disabled; unslim: managed
    /// labels still disabled).
    std::vector<std::string> remaining;
    std::optional<std::string> error;

    bool succeeded() const { return !error.has_value(); }
    bool operator==(const SlimResult&) const = default;
};

}  // namespace kettle
