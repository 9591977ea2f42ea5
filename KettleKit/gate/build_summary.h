#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "gate/build_limits.h"

namespace kettle::BuildGate {

/// The build summary agents and people read: {"slots", "jobs_per_build", "running", "waiting",
/// "builds": [{"pid", "command"}, ...]}, with the limits taken from the current config.json;
/// then who is in the gate: "holders", one {"slot", "pid"} per held slot in slot order, and
/// "queued_builds", one {"pid"} per waiting build in arrival order, each with "tool", "folder",
/// "since" and "seconds" when the build's record names it.
nlohmann::json builds();

/// The summary for the given limits.
nlohmann::json summary(const Limits& limits);

/// `kettled builds`' text: the counts lines, then the lines of who is in the gate.
std::string summaryText(const nlohmann::json& summary);

/// The counts line, then "  pid N  command" per running build. Missing numbers print as 0 and
/// missing commands as empty.
std::string countsText(const nlohmann::json& summary);

/// "  slot 0: swift in ~/src/app (3m12s), pid 4242" per holder, then
/// "  queued 1: xcodebuild in ~/src/pkg (40s), pid 4250" per waiting build in arrival order.
std::string whoText(const nlohmann::json& summary, const std::filesystem::path& home);

}  // namespace kettle::BuildGate
