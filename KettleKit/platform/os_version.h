#pragma once
#include <optional>
#include <string>

namespace kettle::platform {

/// The running macOS's product version ("27.2.1"), or nothing when it cannot be read. On Linux
/// it is the ProductVersion of the stand-in root's System/Library/CoreServices/SystemVersion.plist.
std::optional<std::string> osProductVersion();

}  // namespace kettle::platform
