/*
 * Converts a PoolDevice to and from its JSON object, leaving an unset optional out instead of
 * writing null.
 */
#include "queue/pool_device.h"

#include <nlohmann/json.hpp>

namespace kettle {

void to_json(nlohmann::json& json, const PoolDevice& device) {
    json = {
        {"udid", device.udid}, {"name", device.name}, {"kind", device.kind}, {"type", device.type}};
    if (device.runtime) json["runtime"] = *device.runtime;
    if (device.slim) json["slim"] = *device.slim;
}

void from_json(const nlohmann::json& json, PoolDevice& device) {
    device.udid = json.at("udid").get<std::string>();
    device.name = json.at("name").get<std::string>();
    device.kind = json.at("kind").get<std::string>();
    device.type = json.at("type").get<std::string>();
    // Cleared first, so a device object that is reused does not keep old values when the keys are
    // absent.
    device.runtime.reset();
    device.slim.reset();
    // A null counts as absent, but a value of another wrong type still throws.
    if (auto found = json.find("runtime"); found != json.end() && !found->is_null()) {
        device.runtime = found->get<std::string>();
    }
    if (auto found = json.find("slim"); found != json.end() && !found->is_null()) {
        device.slim = found->get<bool>();
    }
}

}  // namespace kettle
