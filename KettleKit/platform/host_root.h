#pragma once
#include <string>
#include <string_view>

namespace kettle::platform {

/// Maps a system-wide absolute path (for example "/Library/Audio/Plug-Ins/HAL") to where that
/// state lives on this host: unchanged on macOS, below the stand-in root on Linux.
std::string hostPath(std::string_view absolutePath);

/// The directory below which system-wide state lives on this host: "/" on macOS; on Linux
/// KETTLE_STANDIN_ROOT, else "$HOME/.kettle-standin", so that a temporary HOME isolates a run.
std::string hostRoot();

}  // namespace kettle::platform
