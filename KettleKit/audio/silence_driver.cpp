/*
 * Builds the driver bundle's path through platform::hostPath; the loaded and installed queries
 * answer false, and both commands are empty text.
 */
#include "audio/silence_driver.h"

#include "platform/host_root.h"

namespace kettle::SilenceDriver {

std::filesystem::path installedURL() {
    return platform::hostPath("/Library/Audio/Plug-Ins/HAL/KettleSilence.driver");
}

bool isLoaded() {
    return false;
}

bool isInstalled() {
    return false;
}

std::string installCommand(const std::filesystem::path&) {
    return {};
}

std::string removeCommand() {
    return {};
}

}  // namespace kettle::SilenceDriver
