/*
 * Decides whether a build may use the simulators its arguments name. The destinations are matched
 * against the queue's pool, and each match is checked for a hold that belongs to someone else. The
 * first such hold becomes the refusal text; otherwise the result is empty.
 */
#include "wrong_device_guard.h"

#include <cstdlib>

#include "base/text.h"
#include "base/time_format.h"
#include "gate/build_destinations.h"
#include "queue/simctl_queue_devices.h"
#include "queue/simulator_hold.h"

namespace kettle::cli {

namespace {

bool names(const BuildGate::Destination& destination, const PoolDevice& device) {
    // An id settles the match alone, ignoring letter case; the name counts only when no id was
    // given.
    if (!destination.id.empty()) return lowercased(destination.id) == lowercased(device.udid);
    return destination.name == device.name;
}

bool heldByCaller(const SimulatorHold& hold, const BuildCaller& caller) {
    // An empty agent must not count as a match, so an unset variable falls through to the ancestry
    // test.
    if (!caller.agent.empty() && caller.agent == hold.agent) return true;
    return hold.holder && caller.descendsFrom && caller.descendsFrom(*hold.holder);
}

std::string refusal(const SimulatorHold& hold) {
    std::string text =
        "kettle: " + hold.device.udid + " (" + hold.device.name + ") is held by " + hold.agent;
    if (hold.until) text += " until " + iso8601(fromSecondsSince1970(*hold.until));
    text += "; request your own simulator with request_simulator or kettled sim request\n";
    return text;
}

}  // namespace

BuildCaller thisBuildsCaller() {
    const char* agent = std::getenv("KETTLE_AGENT");
    return {agent ? std::string(trimWhitespace(agent)) : std::string(),
            [](const ProcessIdentity& ancestor) {
                return ProcessAncestry::descendsFrom(ProcessAncestry::ownPid(), ancestor);
            }};
}

std::optional<std::string> wrongDeviceRefusal(const std::vector<std::string>& args,
                                              const std::filesystem::path& queueHome,
                                              const BuildCaller& caller) {
    const auto wanted = BuildGate::destinations(args);
    // Returns before the pool is read when the build names no destination.
    if (wanted.empty()) return std::nullopt;
    const auto pool = SimctlQueueDevices(queueHome).pool();
    for (const auto& destination : wanted) {
        for (const auto& device : pool) {
            // The search goes on after a free or own device, since a later device or destination
            // may still be held by another.
            if (!names(destination, device)) continue;
            const auto hold = holdOn(queueHome, device);
            if (hold && !heldByCaller(*hold, caller)) return refusal(*hold);
        }
    }
    return std::nullopt;
}

}  // namespace kettle::cli
