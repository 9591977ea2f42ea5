#pragma once
#include <filesystem>
#include <string>
#include <string_view>

/// The silent output device's plug-in bundle: where it is installed, whether the audio system
/// has loaded it, and the command lines (run with administrator rights by the caller) that
/// install or remove it.
namespace kettle::SilenceDriver {

/// The UID of the device the plug-in publishes.
inline constexpr std::string_view deviceUID = "KettleSilence_UID";
inline constexpr std::string_view bundleName = "KettleSilence.driver";

/// /Library/Audio/Plug-Ins/HAL/KettleSilence.driver (below the stand-in root on Linux).
std::filesystem::path installedURL();

/// Whether the audio system lists the device now.
bool isLoaded();

/// Whether anything is at `installedURL()`.
bool isInstalled();

/// One shell line: replaces the installed bundle by a copy of `bundle`, gives it to root and
/// restarts the audio server so that it loads the copy.
std::string installCommand(const std::filesystem::path& bundle);

/// One shell line: removes the installed bundle and restarts the audio server.
std::string removeCommand();

}  // namespace kettle::SilenceDriver
