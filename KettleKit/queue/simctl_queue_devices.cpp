#include "queue/simctl_queue_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/decimal.h"
#include "base/json_file.h"
#include "base/no_follow_tree.h"
#include "base/shell.h"
#include "base/text.h"
#include "base/text_scanner.h"
#include "base/time_format.h"
#include "base/user_error.h"
#include "platform/home_directory.h"
#include "platform/process_signal.h"
#include "platform/rename_exclusive.h"
#include "platform/tool_paths.h"
#include "platform/unique_fd.h"
#include "queue/pool_spec.h"
#include "queue/queue_values.h"
#include "queue/udid.h"
#include "sim/simctl.h"
#include "sim/simctl_command.h"
#include "sim/simctl_device_list.h"
#include "sim/simctl_timeouts.h"
#include "sim/user_apps.h"
#include "sim/warm_simulators.h"

namespace kettle {

namespace {

namespace fs = std::filesystem;

std::string stringMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The pool's simulators live in the user's own device set.
constexpr const char* kSet = "default";

/// How long releasing a simulator waits for a boot in progress (why: see `release`); shorter
/// than the wait of a boot for the queue.
constexpr double kReleaseBootWait = 240;

double now() {
    return secondsSince1970(Clock::now());
}

constexpr std::string_view kClaimPrefix = ".claim-";
constexpr std::string_view kDropPrefix = ".drop-";

/// A hidden folder beside the leases for one claim or drop of `udid`:
/// "<prefix><udid>-<pid>-<n>", unique to this process and step, read back by `leftoverMaker`.
std::string stagingName(std::string_view prefix, const std::string& udid) {
    static std::atomic<unsigned> counter{0};
    return std::string(prefix) + udid + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

/// The process that made a hidden claim or drop folder, read from its name (`stagingName`);
/// nothing for any other name.
std::optional<int32_t> leftoverMaker(std::string_view name) {
    if (!name.starts_with(kClaimPrefix) && !name.starts_with(kDropPrefix)) return std::nullopt;
    // Both prefixes end in '-', so the counter's '-' has one before it.
    const auto counter = name.rfind('-');
    const auto pid = name.rfind('-', counter - 1);
    if (pid == std::string_view::npos) return std::nullopt;
    return parseDecimalInteger32(name.substr(pid + 1, counter - pid - 1));
}

}  // namespace

SimctlQueueDevices::SimctlQueueDevices(std::filesystem::path home,
                                       std::optional<ProcessIdentity> requester)
    : home_(std::move(home)), requester_(requester) {}

std::map<std::string, std::string> SimctlQueueDevices::deviceStates() {
    return statesIn(Simctl::objectAnswer(Simctl::Op::listDevices(kSet)));
}

std::map<std::string, std::string> SimctlQueueDevices::statesIn(const nlohmann::json& list) {
    std::map<std::string, std::string> states;
    Simctl::forEachListedDevice(
        list, Simctl::BadEntry::isSkipped, [&](const std::string&, const nlohmann::json& device) {
            if (!device.is_object() || !device.contains("udid") || !device["udid"].is_string()) {
                return false;
            }
            const auto state = device.find("state");
            states[device["udid"].get<std::string>()] =
                state != device.end() && state->is_string() ? state->get<std::string>() : "Unknown";
            return true;
        });
    return states;
}

std::string SimctlQueueDevices::stateOf(const std::string& udid) {
    const auto states = deviceStates();
    const auto state = states.find(udid);
    return state != states.end() ? state->second : std::string();
}

std::optional<int64_t> SimctlQueueDevices::parseFreePercent(const std::string& output) {
    // The first "free percentage:" that blanks, digits and "%" follow.
    TextScanner scan(output);
    while (scan.skipPast("free percentage:")) {
        TextScanner ahead = scan;
        ahead.span(isBlankOrLineEnd);
        const auto digits = ahead.span(isASCIIDigit);
        if (!digits.empty() && ahead.skip("%")) return parseDecimalInteger(digits);
    }
    return std::nullopt;
}

std::optional<int64_t> SimctlQueueDevices::freePercent() {
    const auto result = Shell::run(platform::tools().memoryPressure, {"-Q"}, 15);
    if (result.stdoutDropped > 0) return std::nullopt;
    return parseFreePercent(result.stdoutText);
}

QueueSnapshot SimctlQueueDevices::snapshot() {
    QueueSnapshot picture;
    picture.states = deviceStates();
    std::error_code error;
    for (fs::directory_iterator entry(leases(), error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        // A claim or a drop lasts milliseconds; one whose process has gone was cut short by a
        // kill and is swept here, since nothing else would ever remove it.
        if (const auto maker = leftoverMaker(name);
            maker && !platform::processOfOursExists(*maker)) {
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
        if (!isUDID(name)) continue;
        const auto lease = readLease(name);
        const auto owner = lease ? stringMember(*lease, "owner") : std::string();
        if (owner.starts_with(ownerPrefix)) continue;
        picture.cliLeases[name] = owner.empty() ? "unknown" : owner;
    }
    picture.booted = std::count_if(picture.states.begin(), picture.states.end(),
                                   [](const auto& entry) { return entry.second == "Booted"; });
    picture.freePct = freePercent();
    for (const auto& entry : WarmSimulators::load(home_)) {
        picture.warm[entry.udid] = WarmSimulators::isStale(entry)
                                       ? std::string("stale")
                                       : std::string(WarmSimulators::text(entry.phase));
    }
    return picture;
}

std::vector<PoolDevice> SimctlQueueDevices::pool() {
    const auto file = JSONFile::read(home_ / "pool.json");
    if (!file || !file->is_object() || !file->contains("devices")) return {};
    std::vector<PoolDevice> devices;
    try {
        devices = (*file)["devices"].get<std::vector<PoolDevice>>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    // A pool entry whose UDID is not one is never handed out: UDIDs name directories. A
    // simulator named twice (a hand-edited file) is one device, or two waiters would be
    // offered it at once.
    std::set<std::string> seen;
    std::erase_if(devices, [&](const PoolDevice& device) {
        return !isUDID(device.udid) || !seen.insert(device.udid).second;
    });
    return devices;
}

std::optional<nlohmann::json> SimctlQueueDevices::readLease(const std::string& udid) const {
    if (!isUDID(udid)) return std::nullopt;
    auto lease = JSONFile::read(leases() / udid / "lease.json");
    if (!lease || !lease->is_object()) return std::nullopt;
    return lease;
}

bool SimctlQueueDevices::writeLease(const std::string& udid, const std::string& agent,
                                    const std::string& requestID) {
    if (!isUDID(udid)) return false;
    std::error_code ignored;
    fs::create_directories(leases(), ignored);
    nlohmann::json lease = {
        {"owner", std::string(ownerPrefix) + agent}, {"request_id", requestID}, {"since", now()}};
    if (requester_) lease["holder"] = {{"pid", requester_->pid}, {"started", requester_->started}};
    const auto text = lease.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto directory = leases() / udid;

    // The claim: the lease directory appears with its lease.json already inside, in one rename
    // that fails when the directory exists. A process killed half-way leaves only a hidden
    // staging folder, never a lease directory without an owner (which would read as a lease
    // held outside the queue and keep the simulator out of the pool for good).
    const auto staging = leases() / stagingName(kClaimPrefix, udid);
    bool claimed = false;
    bool exists = false;
    if (::mkdir(staging.c_str(), 0755) == 0 &&
        !replaceFileAtomically(staging / "lease.json", text)) {
        claimed = platform::renameExclusive(staging.string(), directory.string());
        exists = !claimed && (errno == EEXIST || errno == ENOTEMPTY);
        if (!claimed && !exists) {
            // No exclusive rename on this file system: mkdir is the claim, then the file.
            if (::mkdir(directory.c_str(), 0755) == 0) {
                claimed = !replaceFileAtomically(directory / "lease.json", text);
            } else {
                exists = errno == EEXIST;
            }
        }
    }
    fs::remove_all(staging, ignored);
    if (claimed) return true;
    if (!exists) return false;
    // Held already: only the same request may write its lease again.
    const auto held = readLease(udid);
    if (!held || stringMember(*held, "request_id") != requestID) return false;
    return !replaceFileAtomically(directory / "lease.json", text);
}

void SimctlQueueDevices::dropLease(const std::string& udid, const std::string& requestID) {
    const auto lease = readLease(udid);
    if (!lease || stringMember(*lease, "request_id") != requestID) return;
    // Moved aside in one rename before it is removed: a process killed while removing leaves
    // a hidden folder, never a lease directory without its lease.json (which reads as a lease
    // held outside the queue and keeps the simulator out of the pool for good).
    const auto directory = leases() / udid;
    const auto doomed = leases() / stagingName(kDropPrefix, udid);
    std::error_code ignored;
    fs::remove_all(::rename(directory.c_str(), doomed.c_str()) == 0 ? doomed : directory, ignored);
}

std::optional<std::string> SimctlQueueDevices::leaseRequest(const std::string& udid) {
    const auto lease = readLease(udid);
    if (!lease || !stringMember(*lease, "owner").starts_with(ownerPrefix)) return std::nullopt;
    return stringMember(*lease, "request_id");
}

std::optional<std::string> SimctlQueueDevices::boot(const std::string& udid) {
    if (!isUDID(udid)) return "not a simulator UDID: " + udid;
    Simctl::run(Simctl::Op::boot(udid, kSet));
    const auto status =
        Simctl::run(Simctl::Op::bootStatus(udid, kSet, Simctl::Op::IfShutDown::waitForBoot));
    if (status.status == 0) return std::nullopt;
    const auto error = std::string(trimWhitespace(status.stderrText));
    return error.empty() ? std::string(trimWhitespace(status.stdoutText)) : error;
}

std::vector<std::string> SimctlQueueDevices::userApps(const std::string& udid) {
    if (!isUDID(udid)) return {};
    const auto result = Simctl::run(Simctl::Op::listApps(udid, kSet));
    if (result.status != 0 || result.stdoutDropped > 0) return {};
    return Simctl::parseUserApps(result.stdoutText);
}

int64_t SimctlQueueDevices::clearSnapshots(const std::string& udid) {
    if (!isUDID(udid)) return 0;
    const auto devices = platform::homeDirectory() / "Library/Developer/CoreSimulator/Devices";
    platform::UniqueFd devicesFd(::open(devices.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!devicesFd) return 0;
    // From the simulator's folder down no link is followed: a linked folder in its data (which
    // the simulator's own processes can change) would lead the removal outside the simulator.
    const platform::UniqueFd store(NoFollowTree::openDirectory(
        devicesFd.get(),
        fs::path(udid) / "data/Library/Application Support/PRBPosterExtensionDataStore"));
    devicesFd.reset();
    if (!store) return 0;
    return static_cast<int64_t>(
        NoFollowTree::removeEntriesNamed(store.get(), "SnapshotCache.cachedb") / 1024);
}

std::vector<std::string> SimctlQueueDevices::release(const std::string& udid, bool keepApps,
                                                     const StillOurs& stillOurs) {
    std::vector<std::string> steps;
    if (!isUDID(udid)) return steps;
    auto stop = [&] {
        if (stillOurs()) return false;
        steps.emplace_back("stopped: the simulator went on to another turn");
        return true;
    };
    auto state = stateOf(udid);
    if (state == "Booting") {
        // A turn may end while its grant still boots (an agent's retry, a second shell). The
        // boot finishes on its own whatever we do, so we wait for it and wipe what it brings
        // up; shutting down half-way would leave it to the boot to bring it back unheld. The
        // wait stays below the time after which another step takes a silent wipe for dead; a
        // boot slower than that is wiped by a later step once it is up.
        if (stop()) return steps;
        auto wait = Simctl::Op::bootStatus(udid, kSet, Simctl::Op::IfShutDown::waitForBoot);
        wait.timeout = kReleaseBootWait;
        Simctl::run(wait);
        state = stateOf(udid);
    }
    if (state == "Booted") {
        if (!keepApps) {
            for (const auto& app : userApps(udid)) {
                if (stop()) return steps;
                Simctl::run(Simctl::Op::uninstall(udid, app, kSet));
                steps.push_back("uninstalled " + app);
            }
            if (stop()) return steps;
            Simctl::run(Simctl::Op::resetKeychain(udid, kSet));
            steps.emplace_back("keychain reset");
        }
        if (stop()) return steps;
        Simctl::run(Simctl::Op::shutdown(udid, kSet));
        steps.emplace_back("shut down");
    }
    if (stop()) return steps;
    if (const auto kilobytes = clearSnapshots(udid); kilobytes > 0) {
        steps.push_back("cleared " + std::to_string(kilobytes) + " KB of wallpaper snapshots");
    }
    return steps;
}

std::optional<PoolWarm> SimctlQueueDevices::warm() {
    const auto file = JSONFile::read(home_ / "pool.json");
    return file ? poolWarmIn(*file) : std::nullopt;
}

SimctlQueueDevices::WarmRelease SimctlQueueDevices::releaseWarm(const std::string& udid,
                                                                bool keepApps,
                                                                const StillOurs& stillOurs) {
    using WarmSimulators::Phase;
    if (!isUDID(udid)) return {};
    // A warm wipe that was cut short left the simulator in a state nobody knows: it gets the
    // whole wipe and a shutdown. So does one that is not up (booting, or shut down already).
    const auto earlier = WarmSimulators::find(home_, udid);
    if ((earlier && earlier->phase == Phase::wiping) || stateOf(udid) != "Booted" ||
        !WarmSimulators::mark(home_, udid, Phase::wiping)) {
        WarmSimulators::forget(home_, udid, {Phase::wiping});
        return {release(udid, keepApps, stillOurs), false};
    }

    WarmRelease result;
    auto& steps = result.steps;
    auto stop = [&] {
        if (stillOurs()) return false;
        steps.emplace_back("stopped: the simulator went on to another turn");
        WarmSimulators::forget(home_, udid, {Phase::wiping});
        return true;
    };
    // The cold path from where the warm one failed: the steps done stay done.
    auto fallBack = [&](const std::string& failed) {
        steps.push_back(failed + " failed; shut down instead");
        if (!stop()) {
            Simctl::run(Simctl::Op::shutdown(udid, kSet));
            steps.emplace_back("shut down");
        }
        WarmSimulators::forget(home_, udid, {Phase::wiping});
        if (const auto kilobytes = clearSnapshots(udid); kilobytes > 0) {
            steps.push_back("cleared " + std::to_string(kilobytes) + " KB of wallpaper snapshots");
        }
        return std::move(result);
    };
    auto ran = [&](const Simctl::Command& command) { return Simctl::run(command).status == 0; };

    const auto listed = Simctl::run(Simctl::Op::listApps(udid, kSet));
    if (listed.status != 0 || listed.stdoutDropped > 0) return fallBack("listing the apps");
    const auto apps = Simctl::parseUserApps(listed.stdoutText);
    // Apps the last agent left open, and Safari with the URLs it opened, are closed first, so
    // that nothing it started runs on into the next turn. An app that is not running is no
    // failure.
    for (const auto& app : apps) {
        if (stop()) return result;
        Simctl::run(Simctl::Op::terminate(udid, app, kSet));
    }
    if (stop()) return result;
    Simctl::run(Simctl::Op::terminate(udid, "com.apple.mobilesafari", kSet));
    steps.emplace_back("closed the open apps");
    if (!keepApps) {
        for (const auto& app : apps) {
            if (stop()) return result;
            if (!ran(Simctl::Op::uninstall(udid, app, kSet)))
                return fallBack("uninstalling " + app);
            steps.push_back("uninstalled " + app);
        }
        if (stop()) return result;
        if (!ran(Simctl::Op::resetKeychain(udid, kSet))) return fallBack("the keychain reset");
        steps.emplace_back("keychain reset");
    }
    // What a shutdown would have dropped, and what the agent may have changed.
    struct Reset {
        Simctl::Command command;
        const char* what;
        const char* done;
    };
    const Reset resets[] = {
        {Simctl::Op::clearStatusBar(udid, kSet), "clearing the status bar",
         "status bar overrides cleared"},
        {Simctl::Op::clearLocation(udid, kSet), "clearing the location",
         "simulated location cleared"},
        {Simctl::Op::lightAppearance(udid, kSet), "setting the appearance",
         "appearance set to light"},
        {Simctl::Op::resetPrivacy(udid, kSet), "resetting privacy", "privacy grants reset"},
        {Simctl::Op::clearPasteboard(udid, kSet), "emptying the pasteboard", "pasteboard emptied"},
    };
    for (const auto& reset : resets) {
        if (stop()) return result;
        if (!ran(reset.command)) return fallBack(reset.what);
        steps.emplace_back(reset.done);
    }
    if (stop()) return result;
    if (const auto kilobytes = clearSnapshots(udid); kilobytes > 0) {
        steps.push_back("cleared " + std::to_string(kilobytes) + " KB of wallpaper snapshots");
    }
    if (!WarmSimulators::mark(home_, udid, Phase::ready, {Phase::wiping})) {
        return fallBack("recording the warm simulator");
    }
    steps.emplace_back("kept booted for the next turn");
    result.keptBooted = true;
    return result;
}

void SimctlQueueDevices::takeWarm(const std::string& udid) {
    using WarmSimulators::Phase;
    // A shutdown of it may have begun before the turn was granted: the boot that follows the
    // grant starts once it is down.
    const auto deadline = Clock::now() + std::chrono::duration<double>(Simctl::Timeout::shutdown);
    for (;;) {
        const auto entry = WarmSimulators::find(home_, udid);
        if (!entry) return;
        if (entry->phase != Phase::retiring || WarmSimulators::isStale(*entry) ||
            Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    WarmSimulators::resume(home_, udid);
    WarmSimulators::forget(home_, udid);
}

void SimctlQueueDevices::retire(const std::string& udid, const StillOurs& stillFree) {
    using WarmSimulators::Phase;
    if (!stillFree()) return;
    WarmSimulators::resume(home_, udid);
    if (!WarmSimulators::mark(home_, udid, Phase::retiring)) return;
    // Offered meanwhile: the grant takes it as it is.
    if (!stillFree()) {
        WarmSimulators::mark(home_, udid, Phase::ready, {Phase::retiring});
        return;
    }
    if (stateOf(udid) == "Booted") Simctl::run(Simctl::Op::shutdown(udid, kSet));
    WarmSimulators::forget(home_, udid, {Phase::retiring});
}

void SimctlQueueDevices::tendWarm(const std::string& udid, WarmAction action,
                                  const StillOurs& stillFree) {
    using WarmSimulators::Phase;
    if (!isUDID(udid)) return;
    const auto entry = WarmSimulators::find(home_, udid);
    if (!entry) return;
    switch (action) {
        case WarmAction::wake:
            takeWarm(udid);
            return;
        case WarmAction::park: {
            if (entry->phase != Phase::ready || !stillFree()) return;
            const auto pids = Simctl::launchdSimPIDs();
            const auto root = pids.find(udid);
            if (root == pids.end() || !WarmSimulators::park(home_, udid, root->second)) {
                retire(udid, stillFree);
            }
            return;
        }
        case WarmAction::retire:
            if (entry->phase == Phase::ready || entry->phase == Phase::parked ||
                WarmSimulators::isStale(*entry)) {
                retire(udid, stillFree);
            }
            return;
        case WarmAction::repair:
            if (!WarmSimulators::isStale(*entry)) return;
            // A park or resume cut short is finished; a wipe or shutdown cut short is not known
            // to have left anything usable, so the simulator is shut down.
            if (WarmSimulators::mayBeStopped(*entry)) {
                WarmSimulators::resume(home_, udid);
            } else {
                retire(udid, stillFree);
            }
            return;
    }
}

std::vector<nlohmann::json> SimctlQueueDevices::initPool(const std::string& spec, int64_t cap,
                                                         const std::optional<PoolWarm>& warm) {
    const auto entries = PoolSpec::parse(spec);
    // A count below 1 makes nothing, so it must not make room for another kind either.
    int64_t sum = 0;
    bool overflow = false;
    for (const auto& entry : entries) {
        overflow = overflow || __builtin_add_overflow(sum, std::max<int64_t>(entry.count, 0), &sum);
    }
    if (overflow || sum > cap) {
        throw UserError("the spec asks for " + std::to_string(sum) +
                        " devices; the pool holds at most " + std::to_string(cap));
    }

    const auto deviceTypes = Simctl::objectAnswer(Simctl::Op::listDeviceTypes())
                                 .value("devicetypes", nlohmann::json::array());
    const auto runtimes =
        Simctl::objectAnswer(Simctl::Op::listRuntimes()).value("runtimes", nlohmann::json::array());
    std::map<std::string, nlohmann::json> existing;  // by name; a later one wins
    Simctl::forEachListedDevice(
        Simctl::objectAnswer(Simctl::Op::listDevices(kSet)), Simctl::BadEntry::isSkipped,
        [&](const std::string&, const nlohmann::json& device) {
            if (!device.is_object() || device.value("isAvailable", nlohmann::json()) != true ||
                !device.contains("name") || !device["name"].is_string()) {
                return false;
            }
            existing[device["name"].get<std::string>()] = device;
            return true;
        });

    std::vector<PoolDevice> devices;
    std::vector<nlohmann::json> result;
    for (const auto& entry : entries) {
        const auto type = PoolSpec::chooseDeviceType(deviceTypes, entry.kind);
        const auto typeID = stringMember(type, "identifier");
        const auto typeName = stringMember(type, "name");
        const auto runtime = PoolSpec::chooseRuntime(runtimes, typeID, typeName);
        const auto runtimeID = stringMember(runtime, "identifier");
        const auto display = PoolSpec::displayWord(entry.kind, typeName);
        for (int64_t n = 1; n <= entry.count; ++n) {
            const auto name = "Harbor " + display + " " + std::to_string(n);
            std::string udid;
            bool created = false;
            if (auto found = existing.find(name);
                found != existing.end() &&
                stringMember(found->second, "deviceTypeIdentifier") == typeID &&
                isUDID(stringMember(found->second, "udid"))) {
                udid = stringMember(found->second, "udid");
            } else {
                const auto made = Simctl::run(Simctl::Op::create(name, typeID, runtimeID, kSet));
                if (made.status != 0) {
                    throw UserError("simctl create " + name + ": " +
                                    QueueValues::prefix(made.stderrText, 300));
                }
                udid = std::string(trimWhitespace(made.stdoutText));
                if (!isUDID(udid)) {
                    throw UserError("simctl create " + name +
                                    ": not a UDID: " + QueueValues::prefix(udid, 300));
                }
                created = true;
            }
            devices.push_back({.udid = udid,
                               .name = name,
                               .kind = lowercased(entry.kind),
                               .type = typeName,
                               .runtime = runtimeID,
                               .slim = false});
            result.push_back({{"udid", udid}, {"name", name}, {"created", created}});
        }
    }

    std::error_code error;
    fs::create_directories(home_, error);
    nlohmann::json file = {{"cap", cap}, {"devices", devices}};
    if (warm) file["warm"] = toJSON(*warm);
    if (!error) error = JSONFile::write(file, home_ / "pool.json");
    if (error) {
        std::string text = "cannot write ";
        text += (home_ / "pool.json").string();
        text += ": ";
        text += error.message();
        throw UserError(text);
    }
    return result;
}

}  // namespace kettle
