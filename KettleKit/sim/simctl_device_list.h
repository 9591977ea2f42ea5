#pragma once
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kettle::Simctl {

/// What a walk over a device listing does with an entry it cannot use.
enum class BadEntry {
    spoilsListing,  ///< the whole listing is untrustworthy: the walk stops and fails
    isSkipped,      ///< the entry is passed over and the walk goes on
};

/// Hands each device object of a decoded `simctl list devices -j` answer to `read`, with the
/// runtime it is listed under, group by group in the answer's order. `read` returns false for
/// an entry it cannot use; a runtime group that is no list is such an entry too. A listing
/// without a `devices` object has no entries. False when `rule` is `spoilsListing` and a bad
/// entry (or no `devices` object) was met.
bool forEachListedDevice(
    const nlohmann::json& listing, BadEntry rule,
    const std::function<bool(const std::string& runtimeID, const nlohmann::json& device)>& read);

}  // namespace kettle::Simctl
