/*
 * Compares what is on disk, in launchd, in simctl and in the audio system with what the kettled at
 * the given path expects, and turns each comparison into a finding with a suggested fix. The
 * configuration and the simulator listing are each fetched once and handed to the checks that need
 * them, so those findings rest on the same facts. Within a check the tests run in order and the
 * first that settles the matter returns, so their order decides which fix the user reads. Only a
 * failure counts against the setup; things that are merely absent by choice pass or become notes.
 */
#include "doctor_checks.h"

#include <nlohmann/json.hpp>

#include "agents/agent_integrations.h"
#include "audio/silence_driver.h"
#include "base/property_list.h"
#include "base/regular_file.h"
#include "base/time_format.h"
#include "gate/build_tool.h"
#include "gate/gate_shims.h"
#include "governor/daemon_state.h"
#include "launch_agent/launch_agent.h"
#include "queue/simctl_queue_devices.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/queue_home.h"
#include "sim/simctl_command.h"

namespace kettle::cli {

namespace {

using Status = DoctorCheck::Status;

/// Files Kettle wrote itself are small; anything larger is not what it wrote.
constexpr size_t kOwnFileLimit = 256 * 1024;

// The fix stays empty, which is how the printing code knows to leave out the fix line.
DoctorCheck passed(std::string name, std::string detail) {
    return {std::move(name), Status::ok, std::move(detail), {}};
}

DoctorCheck failed(std::string name, std::string detail, std::string fix) {
    return {std::move(name), Status::fail, std::move(detail), std::move(fix)};
}

// A missing file passes, because the defaults then apply. Only a file that exists but cannot be
// used leaves the switch and fails, with the reader's own account of the problem as the detail.
DoctorCheck configCheck(const ConfigReading& reading) {
    const auto file = Paths::config().string();
    switch (reading.source) {
        case ConfigReading::Source::missing:
            return passed("config", "no " + file + " yet: the defaults are in force");
        case ConfigReading::Source::file:
            return passed("config", file + " is in force");
        case ConfigReading::Source::unusable:
            break;
    }
    return failed("config", reading.problem,
                  "correct the value it names in " + file + ", or remove the file");
}

/// The program the installed LaunchAgent starts, when its plist can be read.
std::optional<std::string> launchAgentProgram() {
    // No bytes, for whatever reason, becomes nullopt here, as does a plist of the wrong shape
    // further down. The caller reports them all as one case, a plist that cannot be read.
    const auto bytes = readRegularFile(LaunchAgent::plistURL(), FollowLinks::no, kOwnFileLimit);
    if (!bytes) return std::nullopt;
    const auto plist = PropertyList::decode(*bytes, PropertyListBounds::settings);
    if (!plist || !plist->is_object()) return std::nullopt;
    const auto arguments = plist->find("ProgramArguments");
    // The order matters: the end iterator must not be dereferenced, front() needs a non-empty
    // array, and get<std::string>() below would throw on an element that is not a string.
    if (arguments == plist->end() || !arguments->is_array() || arguments->empty() ||
        !arguments->front().is_string()) {
        return std::nullopt;
    }
    return arguments->front().get<std::string>();
}

DoctorCheck launchAgentCheck(const std::filesystem::path& daemonPath) {
    const std::string name = "launch agent";
    const auto plist = LaunchAgent::plistURL().string();
    if (!LaunchAgent::isInstalled()) {
        return failed(name, plist + " is not installed", "kettled install");
    }
    const auto program = launchAgentProgram();
    if (!program) {
        return failed(name, plist + " cannot be read", "kettled install writes it again");
    }
    // Compared as text, so two spellings of one file, such as a link and its target, count as
    // different programs.
    if (*program != daemonPath.string()) {
        return failed(
            name,
            plist + " starts " + *program + ", not this kettled (" + daemonPath.string() + ")",
            "run kettled install with the kettled you mean to keep");
    }
    // Asked last, so that an agent which is loaded but starts another kettled is reported for its
    // program, not passed for being loaded.
    if (!LaunchAgent::isLoaded()) {
        return failed(name, plist + " is installed but launchd has not loaded it",
                      "kettled install");
    }
    return passed(name, plist + " is loaded and starts " + *program);
}

DoctorCheck daemonCheck(const ConfigReading& reading) {
    const std::string name = "daemon";
    const auto log = Paths::log().string();
    const auto state = DaemonState::load(Paths::state());
    if (!state) {
        return failed(name, "no " + Paths::state().string() + " yet: the daemon has not run",
                      "kettled install starts it; its log is " + log);
    }
    // One reading of the clock serves both the age shown and the verdict of isLive, so the two
    // cannot disagree. The cast drops fractions: 59.9 seconds reads as "59s ago".
    const auto now = Clock::now();
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(now - state->updatedAt).count();
    const auto detail =
        "pid " + std::to_string(state->pid) + " wrote its state " + std::to_string(age) + "s ago";
    // A state file alone proves only that a daemon once ran. Whether it still does is judged from
    // the configured poll interval and the time now.
    if (!state->isLive(reading.config.pollSeconds, now)) {
        return failed(name, detail + ": it has stopped or is stuck",
                      "kettled install starts it again; its log is " + log);
    }
    return passed(name, detail);
}

/// Whether each of the shims holds exactly what `integrate` would write for `daemonPath`.
bool shimsAreCurrent(const std::filesystem::path& daemonPath) {
    const auto dir = BuildGate::shimDir();
    for (const auto tool : {BuildGate::Tool::xcodebuild, BuildGate::Tool::swift}) {
        const auto text =
            readRegularFile(dir / BuildGate::toolName(tool), FollowLinks::no, kOwnFileLimit);
        // A shim that could not be read is an empty optional, which equals no text, so a missing
        // shim counts as out of date just like one written for another path.
        if (text != BuildGate::gateShimText(tool, daemonPath)) return false;
    }
    const auto marshal = readRegularFile(dir / "build-marshal", FollowLinks::no, kOwnFileLimit);
    return marshal == BuildGate::marshalShimText(daemonPath);
}

// Goes from the coarsest fault to the finest: no shim, somebody else's, ours but with other
// contents, and last the order of PATH, which matters only once the right shims are in place.
DoctorCheck buildGateCheck(const std::filesystem::path& daemonPath) {
    const std::string name = "build gate";
    const auto dir = BuildGate::shimDir().string();
    const auto shim = BuildGate::shimState();
    switch (shim.kind) {
        case BuildGate::ShimState::Kind::absent:
            return failed(name, "no shims in " + dir, "kettled integrate");
        case BuildGate::ShimState::Kind::foreign:
            return failed(name, dir + "/xcodebuild is not Kettle's (" + shim.path.string() + ")",
                          "kettled integrate moves it aside and installs the gate");
        case BuildGate::ShimState::Kind::kettle:
            break;
    }
    if (!shimsAreCurrent(daemonPath)) {
        return failed(name, "the shims in " + dir + " do not run this kettled",
                      "kettled integrate");
    }
    if (!BuildGate::shimsComeFirstOnPath()) {
        return failed(
            name,
            "a login shell finds another xcodebuild before " + dir + ", so builds bypass the gate",
            "put it first on PATH, e.g. export PATH=\"$HOME/.local/bin:$PATH\" in "
            "~/.zprofile");
    }
    return passed(name, "the shims in " + dir + " come first on PATH");
}

DoctorCheck skillCheck(const AgentIntegrations::Target& target,
                       const std::filesystem::path& daemonPath) {
    const std::string name = "skill for " + target.name;
    using Kind = AgentIntegrations::State::Kind;
    const auto state = AgentIntegrations::state(target, daemonPath);
    switch (state.kind) {
        case Kind::installed:
            return passed(name, "installed");
        case Kind::outdated:
            return failed(name, "installed, but older than this kettled's", "kettled integrate");
        // Both kinds mean there is no skill to use, and the same command mends them.
        case Kind::notInstalled:
        case Kind::absent:
            return failed(name, "not installed", "kettled integrate");
        // Unlike a foreign xcodebuild, which integrate is said to move aside, a foreign skill is
        // left for the user to move first.
        case Kind::foreign:
            break;
    }
    return failed(name, state.path.string() + " is not Kettle's",
                  "move it elsewhere, then kettled integrate");
}

std::vector<DoctorCheck> skillChecks(const std::filesystem::path& daemonPath) {
    std::vector<DoctorCheck> checks;
    for (const auto& target : AgentIntegrations::targets()) {
        if (AgentIntegrations::isPresent(target)) checks.push_back(skillCheck(target, daemonPath));
    }
    // Every agent present adds a check, so an empty list means none was found. That gives a note
    // rather than a failure, and the result is never empty.
    if (checks.empty()) {
        checks.push_back(
            {"skills", Status::note, "no coding agent found in this home",
             "kettled integrate after installing one (Claude Code, Codex, Cursor, ...)"});
    }
    return checks;
}

/// Whether `list` is an answer of `simctl list devices -j`.
bool answered(const nlohmann::json& list) {
    // Only the shape counts: {"devices": {}} is an answer although it lists no simulator, while
    // null or {} is not.
    return list.is_object() && list.contains("devices");
}

DoctorCheck simctlCheck(const nlohmann::json& list) {
    if (answered(list)) {
        return passed("simctl", "xcrun simctl lists the simulators");
    }
    return failed("simctl", "xcrun simctl list devices did not answer",
                  "install Xcode, then sudo xcode-select -s /Applications/Xcode.app and "
                  "xcodebuild -runFirstLaunch");
}

/// `list` is simctl's answer of the simulators, checked by `simctlCheck`.
DoctorCheck poolCheck(const nlohmann::json& list) {
    const std::string name = "pool";
    const auto home = queueHome();
    const auto file = home / "pool.json";
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined gives false
    // and is reported as no pool yet.
    if (!std::filesystem::exists(file, error)) {
        return {name, Status::note, "no simulator pool in " + home.string() + " yet",
                "kettled sim init-pool iphone:2 (or init_pool from an agent)"};
    }
    // The file exists by now, so an empty pool means it names nothing usable, which is a failure
    // and not the note above.
    const auto pool = SimctlQueueDevices(home).pool();
    if (pool.empty()) {
        return failed(name, file.string() + " lists no simulator Kettle can use",
                      "kettled sim init-pool <spec> makes the pool again");
    }
    // Without simctl nothing can tell whether the pool's simulators exist.
    if (!answered(list)) {
        // Passing here hides nothing: simctlCheck gets the same list and has already failed on it.
        return passed(name, std::to_string(pool.size()) + " simulators in " + file.string());
    }
    const auto states = SimctlQueueDevices::statesIn(list);
    std::string missing;
    for (const auto& device : pool) {
        // Only the presence of the UDID matters; a simulator that is shut down still exists. All
        // missing ones are gathered first, so that one line names them together, as in "A (x), B
        // (y)".
        if (states.contains(device.udid)) continue;
        missing += missing.empty() ? "" : ", ";
        missing += device.udid + " (" + device.name + ")";
    }
    if (!missing.empty()) {
        return failed(name, "pool simulators that no longer exist: " + missing,
                      "kettled sim init-pool <spec> makes them again");
    }
    return passed(name, std::to_string(pool.size()) + " simulators in " + file.string());
}

/// The driver bundle that came with this kettled: beside it in a build folder, or in the
/// installed tree's share/kettle.
std::optional<std::filesystem::path> bundledDriver(const std::filesystem::path& daemonPath) {
    // For /x/bin/kettled this tries /x/bin first and then /x/share/kettle, so a bundle beside the
    // program wins over an installed one.
    const auto dir = daemonPath.parent_path();
    for (const auto& candidate :
         {dir / SilenceDriver::bundleName,
          dir.parent_path() / "share" / "kettle" / SilenceDriver::bundleName}) {
        std::error_code error;
        // A driver bundle is a folder, so a plain file of that name is passed over, and so is a
        // candidate that cannot be examined.
        if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// The device is looked for only when the setting asks for it. Loaded is tested before installed,
// since a loaded device settles the matter.
DoctorCheck audioCheck(const Config& config, const std::filesystem::path& daemonPath) {
    const std::string name = "silent audio";
    if (!config.suppressAudio) return passed(name, "suppressAudio is off");
    if (SilenceDriver::isLoaded()) return passed(name, "the Kettle Silence device is loaded");
    if (SilenceDriver::isInstalled()) {
        // The audio system loads drivers when coreaudiod starts, and launchd starts it again after
        // it is killed.
        return failed(name,
                      SilenceDriver::installedURL().string() +
                          " is installed but the audio system has not loaded it",
                      "sudo /usr/bin/killall coreaudiod");
    }
    const auto bundle = bundledDriver(daemonPath);
    return failed(name, "suppressAudio is on and the Kettle Silence device is not installed",
                  bundle ? SilenceDriver::installCommand(*bundle)
                         : "install KettleSilence.driver as README describes, or set "
                           "suppressAudio to false");
}

}  // namespace

std::vector<DoctorCheck> runDoctorChecks(const std::filesystem::path& daemonPath) {
    const auto reading = Config::read(Paths::config());
    std::vector<DoctorCheck> checks{configCheck(reading), launchAgentCheck(daemonPath),
                                    daemonCheck(reading), buildGateCheck(daemonPath)};
    // There is one entry per agent found, or a single note, so the total number of checks varies
    // from one Mac to another.
    for (auto& check : skillChecks(daemonPath)) checks.push_back(std::move(check));
    // One listing serves both checks.
    const auto list = Simctl::objectAnswer(Simctl::Op::listDevices("default"));
    checks.push_back(simctlCheck(list));
    checks.push_back(poolCheck(list));
    checks.push_back(audioCheck(reading.config, daemonPath));
    return checks;
}

}  // namespace kettle::cli
