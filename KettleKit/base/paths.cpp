/*
 * Works out where Kettle keeps its files, reading the environment anew on each call. The file
 * paths build on supportDir but create nothing; ensureSupportDir makes the folder.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kettle::Paths {

std::filesystem::path home() {
    // An empty HOME counts as unset and falls through to the user database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

std::filesystem::path supportDir() {
    if (const char* kettleHome = std::getenv("KETTLE_HOME"); kettleHome != nullptr) {
        return kettleHome;
    }
    return home() / "Library" / "Application Support" / "Kettle";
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
    // KETTLE_HOME set but empty gives an empty path, meaning the current directory.
    std::filesystem::create_directories(dir.empty() ? "." : dir, error);
    return error;
}

}  // namespace kettle::Paths
