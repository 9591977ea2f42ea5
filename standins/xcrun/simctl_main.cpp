/*
 * Turns a simctl command line into a call of one subcommand, and holds the argument and state
 * checks that subcommands share. simctlMain reads the global options, resolves the device set,
 * looks the word up in a table and passes on the remaining arguments. Failures leave as a thrown
 * SimctlError, while the subcommand's return value becomes the exit status.
 */
#include <array>
#include <string_view>

#include "proc_table.h"
#include "simctl_commands.h"
#include "simctl_error.h"

namespace standin {

namespace {

struct Subcommand {
    std::string_view word;
    int (*run)(const DeviceSet&, const Arguments&);
};

// The search compares each word in turn, so the order is free. The count must match the entries: a
// larger one would compile and leave entries with an empty word and a null function.
constexpr std::array<Subcommand, 22> kSubcommands{{
    {"boot", bootCommand},
    {"bootstatus", bootstatusCommand},
    {"create", createCommand},
    {"delete", deleteCommand},
    {"erase", eraseCommand},
    {"install", installCommand},
    {"keychain", keychainCommand},
    {"launch", launchCommand},
    {"list", listCommand},
    {"listapps", listappsCommand},
    {"location", locationCommand},
    {"openurl", openurlCommand},
    {"pbcopy", pbcopyCommand},
    {"pbpaste", pbpasteCommand},
    {"privacy", privacyCommand},
    {"runtime", runtimeCommand},
    {"shutdown", shutdownCommand},
    {"spawn", spawnCommand},
    {"status_bar", statusBarCommand},
    {"terminate", terminateCommand},
    {"ui", uiCommand},
    {"uninstall", uninstallCommand},
}};

// Written by hand beside the table, so a new subcommand has to be added in both.
constexpr std::string_view kUsage =
    "usage: simctl [--set <path>] <subcommand> ...\n"
    "Subcommands of this stand-in: boot bootstatus create delete erase install keychain launch\n"
    "list listapps location openurl pbcopy pbpaste privacy runtime shutdown spawn status_bar\n"
    "terminate ui uninstall";

}  // namespace

void requireBooted(const DeviceRecord& device, const std::string& action) {
    const int state = effectiveState(device);
    if (state != booted) throw stateError(action, stateName(state));
    const auto root = readProcess(device.launchdPID);
    // 'T' is a process stopped by a signal and 't' one stopped by a tracer. A process that cannot
    // be read passes this check.
    if (root && (root->state == 'T' || root->state == 't')) {
        throw coreSimulatorError(
            60, "Unable to " + action + ": timed out waiting for the device to respond.");
    }
}

void requireArguments(const Arguments& arguments, size_t count, const std::string& usage) {
    if (arguments.size() < count) throw usageError("Usage: simctl " + usage);
}

int simctlMain(const Arguments& arguments) {
    std::optional<std::string> setOption;
    size_t at = 0;
    // Only options before the subcommand are taken here. For "--set S boot X", at ends at 2 and
    // rest holds just X.
    while (at < arguments.size() && arguments[at].rfind("--", 0) == 0) {
        if (arguments[at] == "--set") {
            if (at + 1 >= arguments.size()) throw usageError(std::string(kUsage));
            setOption = arguments[at + 1];
            at += 2;
        } else {
            ++at;  // --noxpc and other global flags change nothing here
        }
    }
    if (at >= arguments.size()) throw usageError(std::string(kUsage));
    const auto set = DeviceSet::resolve(setOption);
    const Arguments rest(arguments.begin() + static_cast<long>(at) + 1, arguments.end());
    for (const auto& subcommand : kSubcommands) {
        if (subcommand.word == arguments[at]) return subcommand.run(set, rest);
    }
    throw usageError("Unknown subcommand '" + arguments[at] + "'\n" + std::string(kUsage));
}

}  // namespace standin
