/*
 * Tries HOME first, with empty counting as unset, then the real user's password entry, and at last
 * the root directory.
 */
#include "platform/home_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kettle::platform {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

}  // namespace kettle::platform
