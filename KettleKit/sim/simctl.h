#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.h"
#include "sim/device.h"
#include "sim/simctl_command.h"

namespace kettle {

/// The simulator inventory and commands inside a simulator, through `xcrun simctl` (and
/// `pgrep` for the simulators' root processes). Stateless; nothing throws: a failed command
/// gives an empty result, or its ShellResult for the caller to judge.
namespace Simctl {

inline constexpr double kPgrepTimeout = 10;

/// The devices of the default set followed by those of each named set, in order (a name
/// given twice is listed twice; empty names are skipped). A set whose listing fails or does
/// not decode contributes nothing.
std::vector<Device> allDevices(const std::vector<std::string>& sets);

/// The devices of `allDevices` whose state is exactly "Booted", in the same order.
std::vector<Device> bootedDevices(const std::vector<std::string>& sets);

/// The devices of one `simctl list devices -j` answer, sorted by name (stable); empty when
/// the answer is malformed in any way.
std::vector<Device> parseDeviceList(std::string_view data, const std::string& set);

/// UDID → process id of each booted simulator's launchd_sim, from `pgrep -lf
/// launchd_bootstrap`; empty when pgrep fails or finds nothing.
std::map<std::string, int32_t> launchdSimPIDs();

/// That map from pgrep's "pid command line" lines.
std::map<std::string, int32_t> parseLaunchdSim(std::string_view text);

/// The launchd labels disabled inside a simulator; nothing when the query failed (distinct
/// from an empty set: nothing disabled).
std::optional<std::set<std::string>> disabledLabels(const std::string& udid,
                                                    const std::string& set);

/// The labels shown as disabled in `launchctl print-disabled` output.
std::set<std::string> parseDisabled(std::string_view text);

/// `launchctl <arguments>` inside the simulator.
ShellResult launchctl(const std::string& udid, const std::string& set,
                      const std::vector<std::string>& arguments);

ShellResult shutdown(const std::string& udid, const std::string& set);

/// "com.apple.CoreSimulator.SimRuntime.iOS-26-1" → "iOS 26.1".
std::string prettyRuntime(std::string_view identifier);

}  // namespace Simctl

}  // namespace kettle
