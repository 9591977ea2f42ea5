/*
 * Resolves the kernel's /proc/self/exe link to find the running executable, using the error code
 * form so that a failure does not throw.
 */
#include "platform/executable_path.h"

#include <filesystem>

namespace kettle::platform {

std::optional<std::string> executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path.string();
}

}  // namespace kettle::platform
