#include <unistd.h>

#include <algorithm>

#include "base/log.h"
#include "base/progress_heartbeat.h"
#include "base/progress_reporter.h"
#include "command_arguments.h"
#include "commands.h"
#include "governor/calibration.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/queue_home.h"
#include "sim/warm_simulators.h"
#include "usage.h"

namespace kettle::cli {

namespace {

/// What a simctl step of calibration waits for, in the words of a progress line. The words are
/// "simctl", then "--set <set>" for a simulator outside the default set, then the verb.
std::string simctlStep(const std::vector<std::string>& arguments) {
    size_t at = 1;
    if (at < arguments.size() && arguments[at] == "--set") at += 2;
    const auto verb = at < arguments.size() ? arguments[at] : std::string();
    if (verb == "shutdown") return "shutting the simulator down";
    if (verb == "boot") return "booting the simulator";
    if (verb == "bootstatus") return "waiting for the simulator to finish booting";
    return "simctl " + verb;
}

/// The calibration world with every long step naming itself to `progress` first. Calibration
/// spends minutes inside boots and waits it cannot be asked about; its steps can.
Calibration::World reporting(Calibration::World world, ProgressReporter& progress) {
    const auto phase = [&progress](std::string what) { progress.set("calibrating", what); };
    world.xcrun = [xcrun = world.xcrun, phase](const std::vector<std::string>& arguments,
                                               double timeout) {
        phase(simctlStep(arguments));
        return xcrun(arguments, timeout);
    };
    world.measure = [measure = world.measure, phase](const std::string& udid) {
        phase("letting the boot settle: the simulator is measured once it has been up 90 s");
        return measure(udid);
    };
    world.slim = [slim = world.slim, phase](const std::string& udid, const std::string& set,
                                            const std::vector<std::string>& labels,
                                            const LogFunction& log) {
        phase("disabling " + std::to_string(labels.size()) + " services");
        return slim(udid, set, labels, log);
    };
    world.unslim = [unslim = world.unslim, phase](const std::string& udid, const std::string& set) {
        phase("lifting the service overrides");
        return unslim(udid, set);
    };
    return world;
}

}  // namespace

int calibrateCommand(const Invocation& invocation) {
    const auto arguments = commandArguments(invocation);
    const auto udid = arguments.word(0);
    if (!udid) usage();
    const bool restore = arguments.flag("--restore");
    const auto config = Config::load(Paths::config());
    ProgressReporter progress(isTerminal(STDOUT_FILENO), [](std::string_view line) { log(line); });
    progress.set("calibrating", "finding the simulator");
    const ProgressHeartbeat heartbeat(progress);
    // A simulator the queue keeps warm is taken back from it: a parked one would answer none
    // of calibration's commands, and the queue must not hand it out while it is measured.
    WarmSimulators::resume(queueHome(), *udid);
    WarmSimulators::forget(queueHome(), *udid, {WarmSimulators::Phase::ready});
    return Calibration::calibrate(*udid, restore, config.extraDeviceSets, config.labelsToDisable(),
                                  reporting(Calibration::systemWorld(), progress),
                                  [&progress](std::string_view line) {
                                      log(line);
                                      progress.shown();
                                  });
}

}  // namespace kettle::cli
