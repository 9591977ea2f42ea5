/*
 * Drives simulators by running xcrun simctl and observes them from outside, by scanning /proc and
 * reading the files in each device's folder. Creating or booting records the set in sets_, which
 * the destructor uses to shut everything down. The process queries take a new snapshot on each
 * call, so their answers hold only for that moment. Paths and commands depend on the environment,
 * which therefore has to stay in place until the object has ended.
 */
#include "standin_simulators.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/home_directory.h"
#include "programs.h"

namespace kettle::testing {

namespace {

// The default set is addressed by leaving --set out; another set goes before the subcommand, as in
// "simctl --set testing shutdown all".
std::vector<std::string> simctl(const std::string& set, std::vector<std::string> arguments) {
    std::vector<std::string> result{"simctl"};
    if (set != "default") result.insert(result.end(), {"--set", set});
    result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
}

// A file that is missing or cannot be opened reads as empty text, which covers a process that ends
// while /proc is being scanned.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Process {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    std::string commandLine;
};

std::vector<Process> liveProcesses() {
    std::vector<Process> result;
    // With the error code, a /proc that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = item.path().filename().string();
        Process process;
        // Entries such as "self" do not start with a digit and are skipped.
        if (std::from_chars(name.data(), name.data() + name.size(), process.pid).ec != std::errc())
            continue;
        const auto stat = readText(item.path() / "stat");
        // The command name stands in parentheses and may contain some itself, so the last one ends
        // it. In "42 (a) b) S 1 40" the state S is two characters further on, and the rest " 1 40"
        // gives parent 1 and group 40. Zombies (Z) do not count as live.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        std::istringstream fields(stat.substr(close + 3));
        fields >> process.ppid >> process.pgrp;
        process.commandLine = readText(item.path() / "cmdline");
        // The arguments in cmdline are each ended by a zero byte; as spaces they can be searched
        // as one line, and the trailing ones are trimmed below.
        for (auto& c : process.commandLine) {
            if (c == '\0') c = ' ';
        }
        while (!process.commandLine.empty() && process.commandLine.back() == ' ')
            process.commandLine.pop_back();
        result.push_back(std::move(process));
    }
    return result;
}

}  // namespace

StandinSimulators::~StandinSimulators() {
    // The exit status is left unchecked: a set that cannot be shut down does not fail the test.
    for (const auto& set : sets_) runProgram("xcrun", simctl(set, {"shutdown", "all"}));
}

std::string StandinSimulators::create(const std::string& name, const std::string& set,
                                      const std::string& type, const std::string& runtime) {
    // Noted before the command runs, so the set is shut down even when the command fails halfway.
    sets_.insert(set);
    const auto created = runProgram("xcrun", simctl(set, {"create", name, type, runtime}));
    EXPECT_EQ(created.status, 0) << created.stderrText;
    // simctl prints the UDID with a line feed, which would otherwise end up in paths and later
    // arguments.
    auto udid = created.stdoutText;
    while (!udid.empty() && (udid.back() == '\n' || udid.back() == ' ')) udid.pop_back();
    return created.status == 0 ? udid : std::string();
}

bool StandinSimulators::boot(const std::string& udid, const std::string& set) {
    sets_.insert(set);
    const auto booted = runProgram("xcrun", simctl(set, {"bootstatus", udid, "-b"}));
    EXPECT_EQ(booted.status, 0) << booted.stdoutText << booted.stderrText;
    return booted.status == 0;
}

bool StandinSimulators::shutdown(const std::string& udid, const std::string& set) {
    const auto done = runProgram("xcrun", simctl(set, {"shutdown", udid}));
    EXPECT_EQ(done.status, 0) << done.stderrText;
    return done.status == 0;
}

std::string StandinSimulators::createBooted(const std::string& name, const std::string& set) {
    auto udid = create(name, set);
    // A failed boot is recorded as a test failure, but the UDID still comes back because the
    // device exists.
    if (!udid.empty()) boot(udid, set);
    return udid;
}

std::filesystem::path StandinSimulators::deviceDir(const std::string& udid,
                                                   const std::string& set) {
    const auto developer = platform::homeDirectory() / "Library/Developer";
    // "default" and "testing" are names for folders below the home directory; other values are
    // taken as the path of the set's folder itself.
    if (set == "default") return developer / "CoreSimulator/Devices" / udid;
    if (set == "testing") return developer / "XCTestDevices" / udid;
    return std::filesystem::path(set) / udid;
}

void StandinSimulators::writeSettings(const std::string& udid, const std::string& set,
                                      const nlohmann::json& settings) {
    // The device's folder must already exist, since opening the stream creates no directories.
    std::ofstream(deviceDir(udid, set) / "standin.json") << settings.dump();
}

pid_t StandinSimulators::launchdSim(const std::string& udid) {
    for (const auto& process : liveProcesses()) {
        // The command line must begin with the program's name, and the slash before the UDID with
        // the path after it ties the match to this one device.
        if (process.commandLine.rfind("launchd_sim ", 0) == 0 &&
            process.commandLine.find("/" + udid + "/data/var/run/launchd_bootstrap") !=
                std::string::npos) {
            return process.pid;
        }
    }
    return 0;
}

std::set<std::string> StandinSimulators::runningServices(const std::string& udid) {
    const pid_t root = launchdSim(udid);
    std::set<std::string> labels;
    const std::string marker = " --kettle-standin-service ";
    for (const auto& process : liveProcesses()) {
        const auto at = process.commandLine.find(marker);
        // Without the check for 0, a device that is not running would match processes whose parent
        // is 0, such as init. The label is everything after the marker, to the end of the command
        // line.
        if (root != 0 && process.ppid == root && at != std::string::npos) {
            labels.insert(process.commandLine.substr(at + marker.size()));
        }
    }
    return labels;
}

std::vector<pid_t> StandinSimulators::processGroup(pid_t leader) {
    std::vector<pid_t> members;
    for (const auto& process : liveProcesses()) {
        // A leader of 0, which launchdSim gives for a device that is not running, must not match
        // kernel threads, whose group is 0.
        if (leader > 0 && process.pgrp == leader) members.push_back(process.pid);
    }
    return members;
}

nlohmann::json StandinSimulators::launchctlCounts(const std::string& udid, const std::string& set) {
    // Parsing without exceptions turns a missing or half-written file into a discarded value,
    // which is no object and so becomes an empty one.
    auto counts = nlohmann::json::parse(readText(deviceDir(udid, set) / "standin-launchctl.json"),
                                        nullptr, false);
    return counts.is_object() ? counts : nlohmann::json::object();
}

std::vector<std::string> StandinSimulators::launchctlJournal(const std::string& udid,
                                                             const std::string& set) {
    std::vector<std::string> lines;
    std::istringstream text(readText(deviceDir(udid, set) / "standin-launchctl.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

}  // namespace kettle::testing
