/*
 * Gets the running executable's path from the dynamic loader, in a buffer sized by a first call.
 */
#include "platform/executable_path.h"

#include <filesystem>

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

namespace kettle::platform {

std::optional<std::string> executablePath() {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // reports the size needed
    // The extra zero byte keeps the text terminated.
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
    return std::string(buffer.data());
}

}  // namespace kettle::platform
