#pragma once
#include <string>

namespace kettle::platform {

/// Absolute paths of every outside program Kettle starts. On macOS these are Apple's tools; on
/// Linux they are the host stand-ins that the build produces.
struct ToolPaths {
    std::string xcrun;
    std::string pgrep;
    std::string launchctl;
    std::string memoryPressure;
    std::string defaults;
    std::string zsh;
    std::string xcodebuild;
    std::string swift;
    std::string chown;
    std::string killall;
    /// The audio server. On macOS only launchd starts it; on Linux the stand-in is asked for
    /// the devices its plug-ins publish.
    std::string audioServer;
};

/// The one table of outside programs, computed once per process.
const ToolPaths& tools();

}  // namespace kettle::platform
