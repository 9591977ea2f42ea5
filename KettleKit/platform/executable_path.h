#pragma once
#include <optional>
#include <string>

namespace kettle::platform {

/// The file the running process was started from, as the kernel knows it; nothing when the OS
/// cannot tell.
std::optional<std::string> executablePath();

}  // namespace kettle::platform
