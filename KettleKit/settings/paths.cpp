/*
 * Builds each path from the support directory, which is looked up afresh per call, so a changed
 * KETTLE_HOME takes effect at once.
 */
#include "settings/paths.h"

#include <cstdlib>

#include "platform/home_directory.h"

namespace kettle::Paths {

std::filesystem::path supportDir() {
    if (const char* kettleHome = std::getenv("KETTLE_HOME"); kettleHome != nullptr) {
        return kettleHome;
    }
    return platform::homeDirectory() / "Library" / "Application Support" / "Kettle";
}

std::filesystem::path config() {
    return supportDir() / "config.json";
}
std::filesystem::path state() {
    return supportDir() / "state.json";
}
std::filesystem::path log() {
    return supportDir() / "kettled.log";
}

std::error_code ensureSupportDir() {
    std::error_code error;
    const auto dir = supportDir();
    // An empty KETTLE_HOME makes the other paths relative, so "." names the directory they resolve
    // against.
    std::filesystem::create_directories(dir.empty() ? "." : dir, error);
    return error;
}

}  // namespace kettle::Paths
