#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kettle {

/// One simulator of the shared pool, as `pool.json` lists it.
struct PoolDevice {
    std::string udid;
    std::string name;  ///< "Harbor ‹display› ‹n›"
    std::string kind;  ///< from the pool spec, lower case: "iphone", "ipad", "iphone duo"
    std::string type;  ///< the device type's display name, "iPhone 17 Pro"
    std::optional<std::string> runtime;
    std::optional<bool> slim;

    bool operator==(const PoolDevice&) const = default;
};

void to_json(nlohmann::json& json, const PoolDevice& device);
/// Throws nlohmann::json::exception when a required key is missing or of the wrong type.
void from_json(const nlohmann::json& json, PoolDevice& device);

}  // namespace kettle
