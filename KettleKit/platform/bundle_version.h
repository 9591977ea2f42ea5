#pragma once
#include <optional>
#include <string>

namespace kettle::platform {

/// The CFBundleShortVersionString of the running executable's bundle, or nothing when the
/// executable has no bundle information (always the case off macOS).
std::optional<std::string> bundleShortVersion();

}  // namespace kettle::platform
