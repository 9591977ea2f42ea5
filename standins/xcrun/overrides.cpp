/*
 * Keeps the label-to-disabled map as a property list in the device's data folder; reading and
 * writing share one path helper, so they cannot drift apart.
 */
#include "overrides.h"

#include "plist_json.h"

namespace standin {

namespace {

std::filesystem::path overridesFile(const DeviceRecord& device) {
    return device.dataPath() / "var/db/com.apple.xpc.launchd/disabled.plist";
}

}  // namespace

std::map<std::string, bool> readOverrides(const DeviceRecord& device) {
    std::map<std::string, bool> result;
    const auto plist = readPlist(overridesFile(device));
    // Without a usable dictionary the map is empty, meaning no label is overridden.
    if (!plist || !plist->is_object()) return result;
    for (const auto& [label, value] : plist->items()) {
        if (value.is_boolean()) result[label] = value.get<bool>();
    }
    return result;
}

void writeOverrides(const DeviceRecord& device, const std::map<std::string, bool>& overrides) {
    writePlist(overridesFile(device), nlohmann::json(overrides));
}

}  // namespace standin
