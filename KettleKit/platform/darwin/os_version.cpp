/*
 * Reads the product version through sysctl, treating an empty text as no answer.
 */
#include "platform/os_version.h"

#include <sys/sysctl.h>

#include <cstddef>

namespace kettle::platform {

std::optional<std::string> osProductVersion() {
    char buffer[64] = {};
    // Holding back the last byte keeps the text zero-terminated.
    size_t length = sizeof buffer - 1;
    if (sysctlbyname("kern.osproductversion", buffer, &length, nullptr, 0) != 0) {
        return std::nullopt;
    }
    std::string version(buffer);
    if (version.empty()) return std::nullopt;
    return version;
}

}  // namespace kettle::platform
