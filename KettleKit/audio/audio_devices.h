#pragma once
#include <vector>

#include "audio/audio_device.h"

namespace kettle::AudioDevices {

/// The devices that can play sound, in the audio system's order: at least one output channel
/// and a readable UID and name. Empty when the audio system does not answer.
std::vector<AudioDevice> outputs();

}  // namespace kettle::AudioDevices
