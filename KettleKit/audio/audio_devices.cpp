#include "audio/audio_devices.h"

#include "platform/audio_system.h"

namespace kettle::AudioDevices {

std::vector<AudioDevice> outputs() {
    const auto records = platform::audioDevices();
    if (!records) return {};
    std::vector<AudioDevice> devices;
    for (const auto& record : *records) {
        if (!record.outputChannels || *record.outputChannels < 1) continue;
        if (!record.uid || !record.name) continue;
        devices.push_back({*record.uid, *record.name});
    }
    return devices;
}

}  // namespace kettle::AudioDevices
