#pragma once
#include <vector>

#include "audio/audio_device.h"

namespace kettle::AudioDevices {

/// The host's audio output devices.
std::vector<AudioDevice> outputs();

}  // namespace kettle::AudioDevices
