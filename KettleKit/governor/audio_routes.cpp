/*
 * Walks the device list once per call and brings the audio route of each shut-down simulator that
 * has a data path in line with the config, working on a copy of the recorded set. A successful
 * route adds the UDID to that copy and a successful restore takes it out; a failed write is logged
 * and leaves the copy as it was, so a later call can try again. The copy is pruned and saved at
 * the end.
 */
#include "governor/audio_routes.h"

#include <algorithm>
#include <set>
#include <string>

#include "audio/audio_routed_record.h"
#include "audio/silence_driver.h"

namespace kettle {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void reportFailure(const LogFunction& log, const Device& device, const std::error_code& error) {
    log(device.name + ": could not write audio route: " + error.message());
}

}  // namespace

void manageAudioRoutes(GovernorWorld& world, const Config& config, bool driverLoaded,
                       const std::vector<Device>& devices, const std::filesystem::path& recordFile,
                       const LogFunction& log) {
    const auto loaded = AudioRoutedRecord::load(recordFile);
    auto routed = loaded;
    const bool wanted = config.suppressAudio && driverLoaded;
    const std::string silence(SilenceDriver::deviceUID);
    std::set<std::string> listed;
    for (const auto& device : devices) {
        // Noted before the skip below, so that a booted simulator still counts as listed and keeps
        // its record.
        listed.insert(device.udid);
        if (device.state != "Shutdown" || !device.dataPath) continue;
        const std::filesystem::path dataPath = *device.dataPath;
        // An excluded simulator takes the other branch, so excluding one that is on record gives
        // its audio back.
        if (wanted && !contains(config.excludedUDIDs, device.udid)) {
            // Skipped without being recorded: a simulator found on the silent device but not on
            // record is not restored later.
            if (world.audioRouted(dataPath, silence)) continue;
            if (const auto error = world.routeAudio(dataPath, silence)) {
                reportFailure(log, device, error);
                continue;
            }
            routed.insert(device.udid);
            log(device.name + ": audio goes to Kettle Silence from next boot");
        } else if (routed.contains(device.udid)) {
            if (const auto error = world.restoreAudio(dataPath)) {
                reportFailure(log, device, error);
                continue;
            }
            routed.erase(device.udid);
            log(device.name + ": audio follows the Mac's default output again from next boot");
        }
    }
    // An empty listing is more likely a failed simctl than no simulators at all; forgetting
    // the routes then would leave those simulators silenced for good.
    if (!listed.empty()) {
        std::erase_if(routed, [&](const std::string& udid) { return !listed.contains(udid); });
    }
    if (routed != loaded) static_cast<void>(AudioRoutedRecord::save(routed, recordFile));
}

}  // namespace kettle
