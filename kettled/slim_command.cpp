#include "base/log.h"
#include "commands.h"
#include "set_arg.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/slimmer.h"

namespace kettle::cli {

namespace {

/// Logs the failure ("error: ...", exit 1) or `success` (exit 0).
int finish(const SlimResult& result, std::string_view success) {
    if (result.error) {
        log("error: " + *result.error);
        return 1;
    }
    log(success);
    return 0;
}

}  // namespace

int slimCommand(const Invocation& invocation) {
    const auto& udid = invocation.arguments[1];
    const auto labels = Config::load(Paths::config()).labelsToDisable();
    const auto result = Slimmer::slim(udid, setArg(invocation.rest()), labels,
                                      [](std::string_view line) { log(line); });
    return finish(result, "slim");
}

int unslimCommand(const Invocation& invocation) {
    const auto& udid = invocation.arguments[1];
    return finish(Slimmer::unslim(udid, setArg(invocation.rest())),
                  "overrides lifted; reboot the simulator to restart the services");
}

}  // namespace kettle::cli
