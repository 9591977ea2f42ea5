/*
 * Connects the governor to the real host. Nearly every method hands its arguments to one helper
 * and returns the result, and the object keeps no data of its own between calls. Shutting down a
 * simulator is the exception: it surrounds the command with updates to the queue's records, and
 * those steps depend on their order.
 */
#include "governor/system_world.h"

#include <unistd.h>

#include <ctime>

#include "audio/audio_route.h"
#include "audio/silence_driver.h"
#include "gate/build_slots.h"
#include "platform/priority.h"
#include "settings/paths.h"
#include "sim/queue_home.h"
#include "sim/simctl.h"
#include "sim/slimmer.h"
#include "sim/warm_simulators.h"

namespace kettle {

TimePoint SystemWorld::now() {
    return Clock::now();
}

int SystemWorld::localMinute(TimePoint time) {
    const std::time_t raw = Clock::to_time_t(time);
    // localtime_r fills this local variable, whereas localtime may share one buffer between
    // threads, and calls can come from several at once. The zone matters because some are offset
    // by half an hour: minute 0 in UTC is minute 30 in India.
    std::tm local{};
    localtime_r(&raw, &local);
    return local.tm_min;
}

int32_t SystemWorld::processID() {
    return static_cast<int32_t>(::getpid());
}

std::filesystem::path SystemWorld::supportDir() {
    return Paths::supportDir();
}

std::filesystem::path SystemWorld::queueHome() {
    // The qualifier is needed: without it the name would find this method, which would call itself
    // without end.
    return kettle::queueHome();
}

std::vector<Device> SystemWorld::devices(const std::vector<std::string>& extraSets) {
    return Simctl::allDevices(extraSets);
}

std::map<std::string, int32_t> SystemWorld::launchdSimPIDs() {
    return Simctl::launchdSimPIDs();
}

ProcessSnapshot SystemWorld::snapshot(const std::vector<int32_t>& footprintRoots) {
    return ProcessSnapshot::capture(footprintRoots);
}

MachineInfo SystemWorld::machine() {
    return MachineInfo::read();
}

SlimResult SystemWorld::slim(const std::string& udid, const std::string& set,
                             const std::vector<std::string>& labels, const LogFunction& log) {
    return Slimmer::slim(udid, set, labels, log);
}

std::optional<std::set<std::string>> SystemWorld::disabledLabels(const std::string& udid,
                                                                 const std::string& set) {
    return Simctl::disabledLabels(udid, set);
}

ShellResult SystemWorld::shutdown(const std::string& udid, const std::string& set) {
    // A parked simulator answers nothing until its processes run again; once shut down it is
    // no longer one the queue keeps warm.
    // Marked as being shut down first, so that a grant of it meanwhile waits for the shutdown
    // and boots it again, rather than finding it going down under the agent.
    using WarmSimulators::Phase;
    const auto home = queueHome();
    // Has to come before the shutdown command, which a stopped simulator could not answer.
    WarmSimulators::resume(home, udid);
    // Only a simulator in the ready phase is moved to retiring. `warm` remembers whether that
    // happened, so that the cleanup below leaves others alone.
    const bool warm = WarmSimulators::mark(home, udid, Phase::retiring, {Phase::ready});
    auto result = Simctl::shutdown(udid, set);
    // Limited to the retiring phase, so an entry that has moved to another phase in the meantime
    // is kept. This runs after the command whatever its outcome, and the caller still gets that
    // outcome in `result`.
    if (warm) WarmSimulators::forget(home, udid, {Phase::retiring});
    return result;
}

std::optional<int> SystemWorld::niceValue(int32_t pid) {
    return platform::niceValue(pid);
}

bool SystemWorld::setNiceValue(int32_t pid, int value) {
    return platform::setNiceValue(pid, value);
}

bool SystemWorld::setBackground(int32_t pid, bool background) {
    return platform::setBackground(pid, background);
}

bool SystemWorld::silenceDriverLoaded() {
    return SilenceDriver::isLoaded();
}

std::optional<std::string> SystemWorld::audioOutput(const std::filesystem::path& dataPath) {
    return AudioRoute::effectiveOutput(dataPath);
}

bool SystemWorld::audioRouted(const std::filesystem::path& dataPath, const std::string& uid) {
    return AudioRoute::isRouted(dataPath, uid);
}

// Failure is reported through the returned code, so callers have to look at it; a code that tests
// false means success.
std::error_code SystemWorld::routeAudio(const std::filesystem::path& dataPath,
                                        const std::string& uid) {
    return AudioRoute::route(dataPath, uid);
}

std::error_code SystemWorld::restoreAudio(const std::filesystem::path& dataPath) {
    return AudioRoute::restore(dataPath);
}

BuildGate::Status SystemWorld::buildStatus(int64_t slots) {
    return BuildGate::status(slots);
}

}  // namespace kettle
