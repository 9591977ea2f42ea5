#include "platform/host_root.h"

#include <cstdlib>

namespace kettle::platform {

namespace {

/// KETTLE_STANDIN_ROOT, else a folder in the home, so that a temporary HOME isolates a run.
std::string standinRoot() {
    if (const char* root = std::getenv("KETTLE_STANDIN_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/.kettle-standin";
}

}  // namespace

std::string hostPath(std::string_view absolutePath) {
    return standinRoot() + std::string(absolutePath);
}

}  // namespace kettle::platform
