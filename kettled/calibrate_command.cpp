#include <algorithm>

#include "base/log.h"
#include "commands.h"
#include "governor/calibration.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::cli {

int calibrateCommand(const Invocation& invocation) {
    const auto& udid = invocation.arguments[1];
    const auto& arguments = invocation.arguments;
    const bool restore =
        std::find(arguments.begin(), arguments.end(), "--restore") != arguments.end();
    const auto config = Config::load(Paths::config());
    return Calibration::calibrate(udid, restore, config.extraDeviceSets, config.labelsToDisable(),
                                  Calibration::systemWorld(),
                                  [](std::string_view line) { log(line); });
}

}  // namespace kettle::cli
