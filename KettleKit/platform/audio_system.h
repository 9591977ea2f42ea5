#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kettle::platform {

/// One device of the machine's audio system, as far as it could be read.
struct AudioDeviceRecord {
    /// The channels of its output streams added up; nothing when they could not be read.
    std::optional<uint32_t> outputChannels;
    std::optional<std::string> uid;
    std::optional<std::string> name;
};

/// Every device the audio system lists, in its order; nothing when the list cannot be read.
/// On macOS the CoreAudio HAL answers; on Linux the audio server stand-in (started when it does
/// not run), which loaded the plug-ins installed below the stand-in root when it started.
std::optional<std::vector<AudioDeviceRecord>> audioDevices();

}  // namespace kettle::platform
