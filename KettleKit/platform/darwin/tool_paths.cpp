/*
 * Holds the absolute paths of the system tools, so finding them needs no PATH search.
 */
#include "platform/tool_paths.h"

namespace kettle::platform {

const ToolPaths& tools() {
    // The table is built once, on the first call, and lives until the process ends, so the
    // returned reference stays valid.
    static const ToolPaths table{
        .xcrun = "/usr/bin/xcrun",
        .pgrep = "/usr/bin/pgrep",
        .launchctl = "/bin/launchctl",
        .memoryPressure = "/usr/bin/memory_pressure",
        .defaults = "/usr/bin/defaults",
        .zsh = "/bin/zsh",
        .xcodebuild = "/usr/bin/xcodebuild",
        .swift = "/usr/bin/swift",
        .chown = "/usr/sbin/chown",
        .killall = "/usr/bin/killall",
        .audioServer = "/usr/sbin/coreaudiod",
    };
    return table;
}

}  // namespace kettle::platform
