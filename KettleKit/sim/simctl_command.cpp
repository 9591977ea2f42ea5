/*
 * Builds simctl invocations as values and runs them. The builders in Op start nothing: each pairs
 * an argument list, prefixed by `args` with the device set, with a time-out. `run` passes such a
 * value to xcrun, and `objectAnswer` goes through `run` and decodes what was printed.
 */
#include "sim/simctl_command.h"

#include <nlohmann/json.hpp>

#include "sim/simctl_timeouts.h"

namespace kettle::Simctl {

std::vector<std::string> args(const std::string& set, const std::vector<std::string>& arguments) {
    std::vector<std::string> result{"simctl"};
    // `--set` is an option of simctl itself, so it must stand before the subcommand: set "Pool"
    // and {"boot", X} give simctl --set Pool boot X. Only the exact word "default" omits it; an
    // empty name would be passed on as an empty argument.
    if (set != "default") {
        result.push_back("--set");
        result.push_back(set);
    }
    result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
}

ShellResult run(const Command& command) {
    return Shell::xcrun(command.arguments, command.timeout);
}

nlohmann::json objectAnswer(const Command& command) {
    const auto result = run(command);
    if (result.stdoutDropped > 0) return nlohmann::json::object();
    auto json = nlohmann::json::parse(result.stdoutText, nullptr, false);
    // Malformed text parses to a discarded value, which is no object either, so callers can look
    // up keys without first checking the type.
    return json.is_object() ? json : nlohmann::json::object();
}

namespace Op {

Command boot(const std::string& udid, const std::string& set) {
    return {args(set, {"boot", udid}), Timeout::boot};
}

Command bootStatus(const std::string& udid, const std::string& set, IfShutDown ifShutDown) {
    std::vector<std::string> arguments{"bootstatus", udid};
    // The time-out is the same either way, so with `-b` it has to cover starting the simulator as
    // well as waiting for it.
    if (ifShutDown == IfShutDown::boot) arguments.emplace_back("-b");
    return {args(set, arguments), Timeout::bootStatus};
}

Command shutdown(const std::string& udid, const std::string& set) {
    return {args(set, {"shutdown", udid}), Timeout::shutdown};
}

Command create(const std::string& name, const std::string& deviceTypeID,
               const std::string& runtimeID, const std::string& set) {
    // simctl tells these three apart by position alone, so their order matters.
    return {args(set, {"create", name, deviceTypeID, runtimeID}), Timeout::create};
}

// `delete` is a C++ keyword, so the function can't bear the subcommand's name.
Command remove(const std::string& udid, const std::string& set) {
    return {args(set, {"delete", udid}), Timeout::remove};
}

Command listApps(const std::string& udid, const std::string& set) {
    return {args(set, {"listapps", udid}), Timeout::listApps};
}

Command uninstall(const std::string& udid, const std::string& bundleID, const std::string& set) {
    return {args(set, {"uninstall", udid, bundleID}), Timeout::uninstall};
}

Command resetKeychain(const std::string& udid, const std::string& set) {
    return {args(set, {"keychain", udid, "reset"}), Timeout::resetKeychain};
}

Command terminate(const std::string& udid, const std::string& bundleID, const std::string& set) {
    return {args(set, {"terminate", udid, bundleID}), Timeout::terminate};
}

// This builder and the next four share one time-out; changing it affects all five.
Command clearStatusBar(const std::string& udid, const std::string& set) {
    return {args(set, {"status_bar", udid, "clear"}), Timeout::bootedSetting};
}

Command clearLocation(const std::string& udid, const std::string& set) {
    return {args(set, {"location", udid, "clear"}), Timeout::bootedSetting};
}

Command lightAppearance(const std::string& udid, const std::string& set) {
    return {args(set, {"ui", udid, "appearance", "light"}), Timeout::bootedSetting};
}

Command resetPrivacy(const std::string& udid, const std::string& set) {
    // No bundle id follows "all", which is what makes the reset reach every app.
    return {args(set, {"privacy", udid, "reset", "all"}), Timeout::bootedSetting};
}

Command clearPasteboard(const std::string& udid, const std::string& set) {
    // Nothing in the arguments says "clear": a runner that supplied input would put that text on
    // the pasteboard instead.
    return {args(set, {"pbcopy", udid}), Timeout::bootedSetting};
}

Command listDevices(const std::string& set) {
    return {args(set, {"list", "devices", "-j"}), Timeout::list};
}

Command listDeviceTypes() {
    // Device types don't belong to a device set, so "default" is given just to leave `--set` out.
    // The runtime commands below do the same.
    return {args("default", {"list", "devicetypes", "-j"}), Timeout::list};
}

Command listRuntimes() {
    return {args("default", {"list", "runtimes", "-j"}), Timeout::list};
}

Command runtimeList() {
    return {args("default", {"runtime", "list", "-j"}), Timeout::runtimeList};
}

Command runtimeDelete(const std::string& imageKey) {
    return {args("default", {"runtime", "delete", imageKey}), Timeout::runtimeDelete};
}

Command printDisabled(const std::string& udid, const std::string& set) {
    // "system" is the launchd domain whose table is printed; `parseDisabled` reads that output.
    return {args(set, {"spawn", udid, "launchctl", "print-disabled", "system"}),
            Timeout::printDisabled};
}

Command launchctl(const std::string& udid, const std::string& set,
                  const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"spawn", udid, "launchctl"};
    // Each of the caller's words stays an argument of its own, placed after launchctl so that
    // launchctl reads it, not simctl.
    command.insert(command.end(), arguments.begin(), arguments.end());
    return {args(set, command), Timeout::launchctl};
}

}  // namespace Op

}  // namespace kettle::Simctl
