/*
 * System-wide state keeps its usual place here, so paths pass through unchanged.
 */
#include "platform/host_root.h"

namespace kettle::platform {

std::string hostRoot() {
    return "/";
}

std::string hostPath(std::string_view absolutePath) {
    return std::string(absolutePath);
}

}  // namespace kettle::platform
