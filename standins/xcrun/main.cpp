// xcrun for a Linux host: `xcrun simctl ...` answers from stand-in simulators kept under
// $HOME, `xcrun xcodebuild -downloadPlatform ...` installs stand-in runtimes, and any other
// tool name runs the stand-in of that name beside this program. The same binary is also the
// root process of a booted simulator (argv[0] "launchd_sim") and each of its services.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "launchd_sim.h"
#include "simctl_commands.h"
#include "simctl_error.h"
#include "standin_env.h"
#include "system_version.h"

namespace {

using standin::Arguments;

void recordCall(const Arguments& arguments) {
    std::string line = "xcrun";
    for (const auto& argument : arguments) line += "\t" + argument;
    standin::appendLine(standin::standinRoot() / "xcrun-calls.log", line);
}

/// `xcrun <tool> ...` for tools other than simctl: the stand-in beside this program.
int runSibling(const std::string& tool, const Arguments& arguments) {
    if (tool.empty() || tool.find('/') != std::string::npos || tool == "xcrun") {
        throw standin::SimctlError{72, "xcrun: error: unable to find utility \"" + tool +
                                           "\", not a developer tool or in PATH"};
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto path = self.parent_path() / tool;
    if (error || access(path.c_str(), X_OK) != 0) {
        throw standin::SimctlError{72, "xcrun: error: unable to find utility \"" + tool +
                                           "\", not a developer tool or in PATH"};
    }
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    throw standin::SimctlError{72, "xcrun: error: could not run " + path.string()};
}

int xcrunMain(Arguments arguments) {
    // xcrun's own options come before the tool; only the ones with a value need care.
    size_t at = 0;
    while (at < arguments.size() && !arguments[at].empty() && arguments[at][0] == '-') {
        const auto& option = arguments[at];
        at += (option == "--sdk" || option == "-sdk" || option == "--toolchain") ? 2 : 1;
    }
    if (at >= arguments.size()) {
        throw standin::usageError("Usage: xcrun [options] <tool name> ... arguments ...");
    }
    const std::string tool = arguments[at];
    const Arguments rest(arguments.begin() + static_cast<long>(at) + 1, arguments.end());
    if (tool == "simctl") return standin::simctlMain(rest);
    if (tool == "xcodebuild" &&
        std::find(rest.begin(), rest.end(), "-downloadPlatform") != rest.end()) {
        return standin::downloadPlatformCommand(rest);
    }
    return runSibling(tool, rest);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::filesystem::path(argv[0]).filename() == standin::kLaunchdSimName) {
        return standin::launchdSimMain(argc, argv);
    }
    const Arguments arguments(argv + 1, argv + argc);
    recordCall(arguments);
    standin::ensureSystemVersion();
    try {
        return xcrunMain(arguments);
    } catch (const standin::SimctlError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return error.exitCode;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "xcrun: error: %s\n", error.what());
        return 1;
    }
}
