#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "runtimes/downloadable_runtime.h"
#include "runtimes/installed_runtime.h"

namespace kettle {

/// What `kettled runtimes status` reports: the known issue on this host, the installed iOS
/// runtimes and the iOS 26 runtimes to move to.
struct RuntimeStatus {
    bool hostAffected = false;
    std::vector<InstalledRuntime> installed;
    int64_t affectedSimulators = 0;  ///< in every listed device set, whatever their state
    std::optional<InstalledRuntime> newestInstalled26;
    std::optional<DownloadableRuntime> latest26;

    bool operator==(const RuntimeStatus&) const = default;
};

/// Absent values leave their keys out.
void to_json(nlohmann::json& json, const RuntimeStatus& status);

}  // namespace kettle
