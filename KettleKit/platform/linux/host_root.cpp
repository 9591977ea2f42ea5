#include "platform/host_root.h"

#include <cstdlib>

#include "platform/home_directory.h"

namespace kettle::platform {

std::string hostRoot() {
    if (const char* root = std::getenv("KETTLE_STANDIN_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    return (homeDirectory() / ".kettle-standin").string();
}

std::string hostPath(std::string_view absolutePath) {
    // Plain concatenation: the path must bring its own leading slash.
    return hostRoot() + std::string(absolutePath);
}

}  // namespace kettle::platform
