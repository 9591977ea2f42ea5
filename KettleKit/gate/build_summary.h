#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "gate/build_limits.h"

namespace kettle::BuildGate {

/// The build summary agents and people read: {"slots", "jobs_per_build", "running", "waiting",
/// "builds": [{"pid", "command"}, ...]}, with the limits taken from the current config.json.
nlohmann::json builds();

/// The summary for the given limits.
nlohmann::json summary(const Limits& limits);

/// `kettled builds`' text: the counts line, then "  pid N  command" per running build. Missing
/// numbers print as 0 and missing commands as empty.
std::string summaryText(const nlohmann::json& summary);

}  // namespace kettle::BuildGate
