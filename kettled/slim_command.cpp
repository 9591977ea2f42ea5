#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/progress_heartbeat.h"
#include "base/progress_reporter.h"
#include "command_arguments.h"
#include "commands.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/simctl.h"
#include "sim/slimmer.h"
#include "usage.h"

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

/// Why the simulator cannot have its services changed now, in words the user can act on; nothing
/// when it is booted. Overrides are read and written by launchctl inside the simulator, which
/// answers only while it runs.
std::optional<std::string> notReady(const std::string& udid, const std::string& set) {
    const auto devices = Simctl::allDevices(set == "default" ? std::vector<std::string>{}
                                                             : std::vector<std::string>{set});
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const Device& listed) {
        return listed.udid == udid && listed.deviceSet == set;
    });
    if (device == devices.end()) return "no simulator " + udid;
    if (device->state != "Booted") return device->name + " is not booted; boot it first";
    return std::nullopt;
}

int refuse(const std::string& reason) {
    log("error: " + reason);
    return 1;
}

/// The simulator a slim or unslim command names, in the device set "--set" gives.
struct Target {
    std::string udid;
    std::string set;
};

/// Shows the usage (exit 2) when the command names no simulator.
Target targetOf(const Invocation& invocation) {
    const auto arguments = commandArguments(invocation);
    const auto udid = arguments.word(0);
    if (!udid) usage();
    return {*udid, arguments.value("--set").value_or("default")};
}

}  // namespace

int slimCommand(const Invocation& invocation) {
    const auto target = targetOf(invocation);
    if (const auto reason = notReady(target.udid, target.set)) return refuse(*reason);
    const auto labels = Config::load(Paths::config()).labelsToDisable();
    ProgressReporter progress(isTerminal(STDOUT_FILENO), [](std::string_view line) { log(line); });
    progress.set("slimming " + target.udid,
                 "disabling " + std::to_string(labels.size()) + " services");
    const auto result = [&] {
        const ProgressHeartbeat heartbeat(progress);
        return Slimmer::slim(target.udid, target.set, labels, [&progress](std::string_view line) {
            log(line);
            progress.shown();
        });
    }();
    return finish(result, "slim");
}

int unslimCommand(const Invocation& invocation) {
    const auto target = targetOf(invocation);
    if (const auto reason = notReady(target.udid, target.set)) return refuse(*reason);
    return finish(Slimmer::unslim(target.udid, target.set),
                  "overrides lifted; reboot the simulator to restart the services");
}

}  // namespace kettle::cli
