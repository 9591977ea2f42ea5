/*
 * Resolves the queue's base directory from HARBOR_HOME, expanding only a leading `~` or `~/`, and
 * falls back to .config/harbor under the home directory.
 */
#include "queue/queue_home.h"

#include <cstdlib>
#include <string>

#include "base/paths.h"

namespace kettle {

std::filesystem::path queueHome() {
    if (const char* harbor = std::getenv("HARBOR_HOME"); harbor != nullptr) {
        const std::string value = harbor;
        if (value == "~") return Paths::home();
        if (value.starts_with("~/")) return Paths::home() / value.substr(2);
        return value;
    }
    return Paths::home() / ".config" / "harbor";
}

}  // namespace kettle
