#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kettle::Simctl {

/// The bundle identifiers of the user's apps (ApplicationType "User") in a `simctl listapps`
/// answer, sorted; none when the answer does not parse.
std::vector<std::string> parseUserApps(std::string_view listappsOutput);

}  // namespace kettle::Simctl
