#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kettle::platform {

/// The file the running process was started from, as the kernel knows it; nothing when the OS
/// cannot tell.
std::optional<std::string> executablePath();

/// The directory of the running executable, where the build puts kettled, the stand-ins and the
/// test runners together; the current directory when the OS cannot tell.
std::filesystem::path executableDirectory();

}  // namespace kettle::platform
