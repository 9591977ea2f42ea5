#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kettle::BuildGate {

/// The build tools the gate admits; the shims route both through `kettled govern`.
enum class Tool { xcodebuild, swift };

/// "xcodebuild" or "swift".
std::string_view toolName(Tool tool);

/// The tool whose name is exactly `name`, or nothing.
std::optional<Tool> toolNamed(std::string_view name);

/// The real executable the gate becomes once it admits a build; nothing when this host has none.
std::optional<std::string> realPath(Tool tool);

}  // namespace kettle::BuildGate
