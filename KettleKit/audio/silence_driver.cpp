#include "audio/silence_driver.h"

#include "audio/audio_devices.h"
#include "platform/host_root.h"
#include "platform/tool_paths.h"

namespace kettle::SilenceDriver {

namespace {

/// The shell sees exactly `path`: single quotes around it, each quote inside closed, escaped
/// and reopened.
std::string quoted(const std::string& path) {
    std::string text = "'";
    for (char c : path) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

/// A program path as a command word: as it stands when nothing in it is special to the shell
/// (always so on macOS), quoted otherwise (a stand-in in a build folder with a blank).
std::string programWord(const std::string& path) {
    for (char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
        if (!plain) return quoted(path);
    }
    return path;
}

}  // namespace

std::filesystem::path installedURL() {
    return std::filesystem::path(platform::hostPath("/Library/Audio/Plug-Ins/HAL")) / bundleName;
}

bool isLoaded() {
    for (const auto& device : AudioDevices::outputs()) {
        if (device.uid == deviceUID) return true;
    }
    return false;
}

bool isInstalled() {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(installedURL(), error));
}

std::string installCommand(const std::filesystem::path& bundle) {
    const auto& tools = platform::tools();
    const std::string installed = quoted(installedURL().string());
    return "/bin/rm -rf " + installed + " && /bin/cp -R " + quoted(bundle.string()) + " " +
           installed + " && " + programWord(tools.chown) + " -R root:wheel " + installed + " && " +
           programWord(tools.killall) + " coreaudiod";
}

std::string removeCommand() {
    return "/bin/rm -rf " + quoted(installedURL().string()) + " && " +
           programWord(platform::tools().killall) + " coreaudiod";
}

}  // namespace kettle::SilenceDriver
