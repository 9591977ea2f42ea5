#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "launchd_sim.h"
#include "overrides.h"
#include "proc_table.h"
#include "simctl_commands.h"
#include "simctl_error.h"
#include "standin_env.h"

namespace standin {

namespace {

/// Counts the launchctl commands running in one simulator, so that a test can check how many
/// ran at once (standin-launchctl.json: inFlight, maxInFlight, count), and journals each one
/// (standin-launchctl.log). The optional delay makes every command last a while.
class LaunchctlWatch {
  public:
    // The delay comes after the count has gone up, so commands that overlap during it see each
    // other in inFlight.
    LaunchctlWatch(const DeviceRecord& device, const Arguments& arguments)
        : file_(device.dir / "standin-launchctl.json"),
          lock_(device.dir / ".standin-launchctl.lock") {
        std::string line = "launchctl";
        for (const auto& argument : arguments) line += " " + argument;
        appendLine(device.dir / "standin-launchctl.log", line);
        update(+1);
        const double delay = environmentNumber("KETTLE_STANDIN_LAUNCHCTL_SECONDS", 0);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    // Runs also when a handler throws, so a refused command leaves the in-flight count again as
    // the exception unwinds.
    ~LaunchctlWatch() { update(-1); }
    LaunchctlWatch(const LaunchctlWatch&) = delete;
    LaunchctlWatch& operator=(const LaunchctlWatch&) = delete;

  private:
    void update(int change) {
        // Held over the whole read, change and write; otherwise two commands could start from the
        // same counts and one change would be lost.
        const auto lock = kettle::FileLock::onFile(lock_);
        const auto bytes = kettle::readFile(file_);
        // With exceptions off, malformed text parses to a discarded value, which is not an object,
        // so the counts start afresh just as they do for a missing file.
        auto counts =
            bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json::object();
        if (!counts.is_object()) counts = nlohmann::json::object();
        // Two overlapping commands take inFlight through 1, 2, 1, 0 and leave maxInFlight at 2 and
        // count at 2. The floor of 0 matters if the file was reset while a command ran: its
        // closing -1 would otherwise go below zero.
        const int inFlight = std::max(0, counts.value("inFlight", 0) + change);
        counts["inFlight"] = inFlight;
        counts["maxInFlight"] = std::max(counts.value("maxInFlight", 0), inFlight);
        if (change > 0) counts["count"] = counts.value("count", 0) + 1;
        replaceFile(file_, counts.dump() + "\n");
    }

    std::filesystem::path file_;
    std::filesystem::path lock_;
};

/// "system/<label>" → label; launchctl's own error for anything else.
std::string serviceTarget(const Arguments& arguments) {
    const std::string prefix = "system/";
    // rfind with position 0 can match only at the start. A bare "system/" is refused too, as it
    // would give an empty label.
    if (arguments.size() < 2 || arguments[1].rfind(prefix, 0) != 0 ||
        arguments[1].size() == prefix.size()) {
        throw SimctlError{64, "Unrecognized target specifier."};
    }
    return arguments[1].substr(prefix.size());
}

struct RunningService {
    pid_t pid;
    std::string label;
};

std::vector<RunningService> serviceProcesses(const DeviceRecord& device) {
    std::vector<RunningService> result;
    for (const auto& process : listProcesses()) {
        // Only direct children of the simulator's launchd count as services; what a service itself
        // started is passed over.
        if (process.ppid != device.launchdPID) continue;
        if (auto label = serviceLabel(process.commandLine()); !label.empty()) {
            result.push_back({process.pid, label});
        }
    }
    return result;
}

int printDisabled(const DeviceRecord& device, const Arguments& arguments) {
    if (arguments.size() < 2 || arguments[1] != "system") {
        throw SimctlError{64, "Usage: launchctl print-disabled <domain-target>"};
    }
    std::string text = "disabled services = {\n";
    for (const auto& [label, disabled] : readOverrides(device)) {
        text += "\t\"" + label + "\" => " + (disabled ? "disabled" : "enabled") + "\n";
    }
    text += "}\n\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// enable stores false rather than erasing the entry, so print-disabled goes on listing the label,
// as enabled.
int setOverride(const DeviceRecord& device, const Arguments& arguments, bool disabled) {
    const auto label = serviceTarget(arguments);
    const auto ignored = device.settings().value("ignoredOverrides", nlohmann::json::array());
    // A label in ignoredOverrides reports success but is not recorded, so a caller notices only by
    // reading the table back. enable does not consult this list.
    if (disabled && std::find(ignored.begin(), ignored.end(), label) != ignored.end()) return 0;
    const auto lock = kettle::FileLock::onFile(device.lockFile());
    auto overrides = readOverrides(device);
    overrides[label] = disabled;
    writeOverrides(device, overrides);
    return 0;
}

int bootout(const DeviceRecord& device, const Arguments& arguments) {
    const auto label = serviceTarget(arguments);
    std::vector<pid_t> stopped;
    for (const auto& process : serviceProcesses(device)) {
        if (process.label != label) continue;
        kill(process.pid, SIGKILL);
        stopped.push_back(process.pid);
    }
    if (stopped.empty()) throw SimctlError{3, "Boot-out failed: 3: No such process"};
    // kill returns before the process has gone, so this polls for up to about a second (200 times
    // 5 ms).
    for (int tries = 0; tries < 200; ++tries) {
        if (std::none_of(stopped.begin(), stopped.end(), isAlive)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

int listServices(const DeviceRecord& device) {
    std::string text = "PID\tStatus\tLabel\n";
    for (const auto& process : serviceProcesses(device)) {
        text += std::to_string(process.pid) + "\t0\t" + process.label + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

/// launchctl inside a booted simulator, for the subcommands Kettle uses and `list`.
int launchctl(const DeviceRecord& device, const Arguments& arguments) {
    // Must be a named object: a temporary would be destroyed at once and end the count before the
    // handler ran. Unknown subcommands are journaled and counted too.
    LaunchctlWatch watch(device, arguments);
    const std::string subcommand = arguments.empty() ? "" : arguments[0];
    if (subcommand == "print-disabled") return printDisabled(device, arguments);
    if (subcommand == "disable") return setOverride(device, arguments, true);
    if (subcommand == "enable") return setOverride(device, arguments, false);
    if (subcommand == "bootout") return bootout(device, arguments);
    if (subcommand == "list") return listServices(device);
    throw SimctlError{64, "Unrecognized subcommand: " + subcommand +
                              "\nUsage: launchctl print-disabled|disable|enable|bootout|list ..."};
}

}  // namespace

int spawnCommand(const DeviceSet& set, const Arguments& arguments) {
    // For -w -s U /bin/launchctl list, `at` stops at 2, rest is U, /bin/launchctl, list, and
    // launchctl receives just list. Dashes after the device are left alone.
    size_t at = 0;
    while (at < arguments.size() && !arguments[at].empty() && arguments[at][0] == '-') ++at;
    const Arguments rest(arguments.begin() + static_cast<long>(at), arguments.end());
    requireArguments(rest, 2, "spawn [-w] [-s] <device> <path to executable> [<argv 1> ...]");
    const auto device = findDevice(set, rest[0]);
    requireBooted(device, "lookup");
    // Compares the last path component, so a bare launchctl and any full path to it are both
    // accepted.
    if (std::filesystem::path(rest[1]).filename() != "launchctl") {
        throw SimctlError{
            2,
            "An error was encountered processing the command (domain=NSPOSIXErrorDomain, "
            "code=2):\nThe operation couldn’t be completed. No such file or directory"};
    }
    return launchctl(device, Arguments(rest.begin() + 2, rest.end()));
}

}  // namespace standin
