/*
 * Parses the app listing as an OpenStep property list, picks the user's apps by their type and
 * sorts the identifiers, skipping entries of an unexpected shape instead of failing the whole
 * answer.
 */
#include "sim/user_apps.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/openstep_plist.h"

namespace kettle::Simctl {

std::vector<std::string> parseUserApps(std::string_view listappsOutput) {
    const auto apps = OpenStepPlist::parse(listappsOutput);
    std::vector<std::string> user;
    if (!apps || !apps->is_object()) return user;
    for (const auto& [identifier, info] : apps->items()) {
        if (!info.is_object()) continue;
        const auto type = info.find("ApplicationType");
        if (type != info.end() && type->is_string() && *type == "User") user.push_back(identifier);
    }
    std::sort(user.begin(), user.end());
    return user;
}

}  // namespace kettle::Simctl
