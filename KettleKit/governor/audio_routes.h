#pragma once
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "governor/governor_world.h"
#include "settings/config.h"
#include "sim/device.h"

namespace kettle {

/// Points the audio of every shut-down simulator at the silent device while suppression is
/// wanted (on, and the driver loaded), and gives it back to the Mac's default output otherwise
/// for the simulators Kettle routed, as recorded in `recordFile`. A route written while the
/// simulator is off takes effect at its next boot; booted simulators are left alone.
void manageAudioRoutes(GovernorWorld& world, const Config& config, bool driverLoaded,
                       const std::vector<Device>& devices, const std::filesystem::path& recordFile,
                       const LogFunction& log);

}  // namespace kettle
