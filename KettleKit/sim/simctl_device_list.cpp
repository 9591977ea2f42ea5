/*
 * Walks the runtime groups of a decoded device listing and passes their entries to a callback,
 * with the rule deciding whether a bad entry ends the walk.
 */
#include "sim/simctl_device_list.h"

#include <nlohmann/json.hpp>

namespace kettle::Simctl {

bool forEachListedDevice(
    const nlohmann::json& listing, BadEntry rule,
    const std::function<bool(const std::string& runtimeID, const nlohmann::json& device)>& read) {
    const bool strict = rule == BadEntry::spoilsListing;
    if (!listing.is_object()) return !strict;
    const auto groups = listing.find("devices");
    if (groups == listing.end() || !groups->is_object()) return !strict;
    for (const auto& [runtimeID, list] : groups->items()) {
        if (!list.is_array()) {
            if (strict) return false;
            continue;
        }
        for (const auto& device : list) {
            // `read` must come first: with `strict` in front, the lenient walk would never call
            // it.
            if (!read(runtimeID, device) && strict) return false;
        }
    }
    return true;
}

}  // namespace kettle::Simctl
