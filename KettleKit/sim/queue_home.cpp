/*
 * Picks a directory from the HARBOR_HOME variable, with a folder in the user's home as the
 * fallback.
 */
#include "sim/queue_home.h"

#include <cstdlib>
#include <string>

#include "platform/home_directory.h"

namespace kettle {

std::filesystem::path queueHome() {
    if (const char* harbor = std::getenv("HARBOR_HOME"); harbor != nullptr) {
        const std::string value = harbor;
        if (value == "~") return platform::homeDirectory();
        // Both characters go, because appending "/x" to a path replaces it.
        if (value.starts_with("~/")) return platform::homeDirectory() / value.substr(2);
        return value;
    }
    return platform::homeDirectory() / ".config" / "harbor";
}

}  // namespace kettle
