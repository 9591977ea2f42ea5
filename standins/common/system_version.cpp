#include "system_version.h"

#include "plist_json.h"
#include "standin_env.h"

namespace standin {

std::filesystem::path systemVersionFile() {
    return standinRoot() / "System/Library/CoreServices/SystemVersion.plist";
}

void ensureSystemVersion() {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as present and is left
    // alone.
    if (std::filesystem::symlink_status(systemVersionFile(), error).type() !=
        std::filesystem::file_type::not_found) {
        return;
    }
    std::filesystem::create_directories(systemVersionFile().parent_path(), error);
    writePlist(systemVersionFile(), {{"ProductName", "macOS"},
                                     {"ProductVersion", kDefaultProductVersion},
                                     {"ProductBuildVersion", "25F71"}});
}

}  // namespace standin
