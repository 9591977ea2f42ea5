#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/shell.h"

namespace kettle::Simctl {

/// One `xcrun simctl` invocation as a value: what follows `xcrun`, and how long it may take.
/// Built by the operations below and run by `run`, or by a caller's own runner (calibration
/// runs them through its world so that tests can stand in for simctl).
struct Command {
    std::vector<std::string> arguments;
    double timeout = 0;
    bool operator==(const Command&) const = default;
};

/// "simctl", then "--set" and `set` unless the set is "default", then `arguments`.
std::vector<std::string> args(const std::string& set, const std::vector<std::string>& arguments);

/// `xcrun` with the command's arguments and time-out.
ShellResult run(const Command& command);

/// The command's answer as a JSON object, whatever its exit status; an empty object when the
/// answer was cut off or is no object.
nlohmann::json objectAnswer(const Command& command);

/// The typed operations: each names its device set ("default" for the user's own) and takes
/// its time-out from Simctl::Timeout.
namespace Op {

Command boot(const std::string& udid, const std::string& set);

/// What `bootStatus` does with a simulator that is shut down.
enum class IfShutDown {
    waitForBoot,  ///< waits for somebody else's boot
    boot,         ///< boots it (`-b`)
};
Command bootStatus(const std::string& udid, const std::string& set, IfShutDown ifShutDown);

Command shutdown(const std::string& udid, const std::string& set);
/// A new simulator named `name`; its UDID is the answer.
Command create(const std::string& name, const std::string& deviceTypeID,
               const std::string& runtimeID, const std::string& set);
Command remove(const std::string& udid, const std::string& set);
/// The installed apps as a text property list (`Simctl::parseUserApps`).
Command listApps(const std::string& udid, const std::string& set);
Command uninstall(const std::string& udid, const std::string& bundleID, const std::string& set);
Command resetKeychain(const std::string& udid, const std::string& set);

/// What a booted simulator keeps until it shuts down, or what an agent may have changed, reset
/// while it stays booted. Each needs the simulator to answer.
Command terminate(const std::string& udid, const std::string& bundleID, const std::string& set);
Command clearStatusBar(const std::string& udid, const std::string& set);
Command clearLocation(const std::string& udid, const std::string& set);
/// The light appearance, every new simulator's.
Command lightAppearance(const std::string& udid, const std::string& set);
/// Every privacy grant and refusal of every app.
Command resetPrivacy(const std::string& udid, const std::string& set);
/// `pbcopy` from the runner's empty standard input: an empty pasteboard.
Command clearPasteboard(const std::string& udid, const std::string& set);

/// `list … -j`: the simulators of the set, the device types and the runtimes.
Command listDevices(const std::string& set);
Command listDeviceTypes();
Command listRuntimes();

/// `runtime list -j`: the runtimes' disk images by key; `runtimeDelete` takes such a key.
Command runtimeList();
Command runtimeDelete(const std::string& imageKey);

/// `launchctl` inside the simulator: `print-disabled system`, or any other command.
Command printDisabled(const std::string& udid, const std::string& set);
Command launchctl(const std::string& udid, const std::string& set,
                  const std::vector<std::string>& arguments);

}  // namespace Op

}  // namespace kettle::Simctl
