#pragma once
#include <string_view>

namespace kettle {

/// The LaunchAgent's launchd label; it also names the agent's plist file and appears in the
/// usage text. Chosen once, here.
inline constexpr std::string_view kLaunchAgentLabel = "dev.kettle.kettled";

}  // namespace kettle
