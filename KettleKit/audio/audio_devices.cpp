/*
 * Gives the host's output devices as a list that is empty.
 */
#include "audio/audio_devices.h"

namespace kettle::AudioDevices {

std::vector<AudioDevice> outputs() {
    return {};
}

}  // namespace kettle::AudioDevices
