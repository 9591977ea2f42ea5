#pragma once
#include <filesystem>
#include <string>
#include <string_view>

/// The silent output device's plug-in bundle, as the host has it.
namespace kettle::SilenceDriver {

inline constexpr std::string_view deviceUID = "KettleSilence_UID";
inline constexpr std::string_view bundleName = "KettleSilence.driver";

/// "/Library/Audio/Plug-Ins/HAL/KettleSilence.driver" on this host.
std::filesystem::path installedURL();
bool isLoaded();
bool isInstalled();
std::string installCommand(const std::filesystem::path& bundle);
std::string removeCommand();

}  // namespace kettle::SilenceDriver
