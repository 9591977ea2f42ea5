/*
 * Writes installed runtimes as JSON objects; the vector of device types goes through the
 * DeviceType overload, found by argument-dependent lookup, and an empty vector becomes an empty
 * array.
 */
#include "runtimes/installed_runtime.h"

#include <nlohmann/json.hpp>

namespace kettle {

void to_json(nlohmann::json& json, const InstalledRuntime::DeviceType& type) {
    json = {{"identifier", type.identifier},
            {"name", type.name},
            {"productFamily", type.productFamily}};
}

void to_json(nlohmann::json& json, const InstalledRuntime& runtime) {
    json = {{"identifier", runtime.identifier},
            {"name", runtime.name},
            {"version", runtime.version},
            {"build", runtime.build},
            {"supportedDeviceTypes", runtime.supportedDeviceTypes}};
}

}  // namespace kettle
