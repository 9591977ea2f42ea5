#include "platform/tool_paths.h"

#include "platform/executable_path.h"

#include <cstdlib>
#include <filesystem>

namespace kettle::platform {

namespace {

/// The stand-ins are built into the same directory as kettled and the test runners; an
/// installed copy can be pointed elsewhere with KETTLE_STANDIN_BIN.
std::filesystem::path standinDirectory() {
    if (const char* dir = std::getenv("KETTLE_STANDIN_BIN"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return executableDirectory();
}

ToolPaths makeTools() {
    const auto dir = standinDirectory();
    auto at = [&](const char* name) { return (dir / name).string(); };
    return ToolPaths{
        .xcrun = at("xcrun"),
        .pgrep = at("pgrep"),
        .launchctl = at("launchctl"),
        .memoryPressure = at("memory_pressure"),
        .defaults = at("defaults"),
        .zsh = "/bin/bash",
        .xcodebuild = at("xcodebuild"),
        .swift = at("swift"),
        .chown = at("chown"),
        .killall = at("killall"),
        .audioServer = at("coreaudiod"),
    };
}

}  // namespace

const ToolPaths& tools() {
    static const ToolPaths table = makeTools();
    return table;
}

}  // namespace kettle::platform
