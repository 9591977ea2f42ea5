/*
 * Takes the directory from the executable's path, or the current directory when that path is
 * unknown.
 */
#include <filesystem>

#include "platform/executable_path.h"

namespace kettle::platform {

std::filesystem::path executableDirectory() {
    const auto path = executablePath();
    return path ? std::filesystem::path(*path).parent_path() : std::filesystem::path(".");
}

}  // namespace kettle::platform
