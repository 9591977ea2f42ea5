#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process_identity.h"

namespace kettle::cli {

/// Who runs a build, as the wrong-device guard sees it.
struct BuildCaller {
    std::string agent;  ///< KETTLE_AGENT; empty when unset
    /// Whether the build runs below this process (the agent's process named by a lease).
    std::function<bool(const ProcessIdentity&)> descendsFrom;
};

/// The caller of this process: KETTLE_AGENT and this process's ancestry.
BuildCaller thisBuildsCaller();

/// Why an xcodebuild with `args` may not run: one of its destinations names a pool simulator of
/// the queue at `queueHome`, by UDID or by name, that someone other than `caller` holds. The
/// caller holds it when KETTLE_AGENT is the holder's name or the build runs below the holder's
/// process. Nothing when the build may run. The text ends in a line feed.
std::optional<std::string> wrongDeviceRefusal(const std::vector<std::string>& args,
                                              const std::filesystem::path& queueHome,
                                              const BuildCaller& caller);

}  // namespace kettle::cli
