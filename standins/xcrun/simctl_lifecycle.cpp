/*
 * Takes devices from creation through booting, monitoring, shutdown and erasing to deletion. A
 * boot forks this same executable as launchd_sim, stores its pid in the device record with the
 * state booting and returns; bootstatusCommand then follows progress by re-reading the record.
 * Stopping starts from that stored pid, ends the process and its group, and clears the pid again.
 * Booting and stopping load the record anew once they hold the device's lock file, since another
 * command may have changed it after the first lookup.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/file_lock.h"
#include "catalogue.h"
#include "launchd_sim.h"
#include "platform/home_directory.h"
#include "platform/spawn.h"
#include "plist_json.h"
#include "proc_table.h"
#include "simctl_commands.h"
#include "simctl_error.h"
#include "standin_env.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

/// Polls `done` every 10 ms until it holds or `seconds` have passed.
template <typename Condition>
bool waitUntil(double seconds, Condition done) {
    // The condition is tested before the clock, so it runs at least once even for zero seconds,
    // and one that already holds returns true without sleeping.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Starts the device's launchd_sim in a session of its own, detached from the caller's
/// output pipes (it writes to the device's system.log), so that the caller's wait for this
/// command's output ends when the command does.
pid_t startLaunchdSim(const DeviceRecord& device) {
    // Written before the fork because the child is handed only the path of this file and must find
    // it complete.
    writePlist(device.bootstrapPath(), {{"UDID", device.udid}, {"runtime", device.runtime}});
    const auto logDir =
        kettle::platform::homeDirectory() / "Library/Logs/CoreSimulator" / device.udid;
    std::error_code ignored;
    std::filesystem::create_directories(logDir, ignored);
    const auto log = (logDir / "system.log").string();
    const auto bootstrap = device.bootstrapPath().string();
    // The parent waits until the child has become launchd_sim (the close-on-exec pipe closes),
    // so that nobody sees the device booting with a process that is still xcrun.
    auto started = kettle::platform::openPipe();
    if (!started) return -1;
    // The parent's branch below also covers a failed fork: it skips the wait and returns -1, which
    // bootLocked turns into an error.
    const pid_t pid = fork();
    if (pid != 0) {
        // The parent has to drop its own copy of the write end first. A pipe reports end of file
        // only when no write end is left open, so the read below would otherwise block forever.
        started->writeEnd.reset();
        char byte;
        if (pid > 0) {
            // The child sends no byte. The read ends with 0 when the child's copy closes, either
            // at a successful exec or when the child exits after a failed one.
            kettle::platform::retryInterrupted(
                [&] { return read(started->readEnd.get(), &byte, 1); });
        }
        return pid;
    }
    // Makes the child leader of a new session and process group, so its group id equals its pid.
    // stopDevice depends on this when it passes the recorded pid to leftoverServices as a group.
    setsid();
    const int input = open("/dev/null", O_RDONLY);
    int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // A log that cannot be opened, for instance because its directory could not be created, costs
    // the output but not the boot.
    if (output < 0) output = open("/dev/null", O_WRONLY);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    // The write end moves to descriptor 3 and everything from 4 up is closed, so the new program
    // inherits just 0, 1 and 2. Close-on-exec on 3 is what wakes the waiting parent; without it
    // the parent would wait as long as launchd_sim runs.
    dup3(started->writeEnd.get(), 3, O_CLOEXEC);
    close_range(4, ~0U, 0);
    const char* args[] = {kLaunchdSimName, bootstrap.c_str(), nullptr};
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.push_back(*variable);
    // The vector stores a pointer into this string, which therefore has to stay alive and
    // unchanged until execve. The null pushed last ends the list.
    std::string room = titleRoomVariable();
    environment.push_back(room.data());
    environment.push_back(nullptr);
    // Runs the current executable again with kLaunchdSimName as its argv[0], so the command line
    // tells the two roles apart.
    execve("/proc/self/exe", const_cast<char* const*>(args), environment.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which could otherwise print the parent's pending output twice.
    _exit(127);
}

/// Boots a shut-down device: the caller holds the device lock.
void bootLocked(DeviceRecord& device) {
    // Any state but shutdown is refused, so a device that is booting or shutting down cannot get a
    // second launchd_sim.
    const int state = effectiveState(device);
    if (state != shutdown) throw stateError("boot device", stateName(state));
    // A device record can outlive its runtime, so the runtime is looked up again at each boot and
    // not trusted from creation time.
    const auto catalogue = Catalogue::load();
    const auto* runtime = catalogue.runtime(device.runtime);
    if (runtime == nullptr || !runtime->available) {
        throw coreSimulatorError(
            403, "Unable to boot device because we cannot determine the runtime bundle.");
    }
    const pid_t pid = startLaunchdSim(device);
    if (pid < 0)
        throw coreSimulatorError(500, "Unable to boot device: could not start launchd_sim.");
    // Saved only once a pid exists; a failed start throws above and leaves the stored record as it
    // was.
    device.state = booting;
    device.launchdPID = pid;
    saveDevice(device);
}

// Finds processes that are in the given group and also carry a service label in their command
// line. The group number alone is not enough, since the system can reuse it for unrelated
// processes.
std::vector<pid_t> leftoverServices(pid_t group) {
    std::vector<pid_t> result;
    for (const auto& process : listProcesses()) {
        if (process.pgrp == group && !serviceLabel(process.commandLine()).empty()) {
            result.push_back(process.pid);
        }
    }
    return result;
}

/// Ends the device's process tree and marks it shut down. Only processes this stand-in
/// started are signalled: the launchd_sim is checked by its command line, leftovers by their
/// marker and process group.
void stopDevice(const DeviceRecord& named) {
    // Works in three steps: mark the record shuttingDown under the lock, end the processes without
    // the lock, then mark it shutdown under the lock again. The waits can add up to about 12
    // seconds (5 + 5 + 2), during which other commands can still take the lock and see the
    // intermediate state.
    pid_t pid = 0;
    {
        const auto lock = kettle::FileLock::onFile(named.lockFile());
        auto device = loadDevice(named.dir).value_or(named);
        pid = device.launchdPID;
        device.state = shuttingDown;
        saveDevice(device);
    }
    // The recorded pid may be stale and belong to another process by now, so it is signalled only
    // while it still is this device's launchd_sim.
    if (isLaunchdSimOf(pid, named.udid)) {
        kill(pid, SIGTERM);
        // SIGTERM gets 5 seconds before SIGKILL follows. The second wait gives the killed process
        // time to disappear, and its result is not checked, so the shutdown carries on either way.
        if (!waitUntil(5.0, [&] { return !isLaunchdSimOf(pid, named.udid); })) kill(pid, SIGKILL);
        waitUntil(5.0, [&] { return !isLaunchdSimOf(pid, named.udid); });
    }
    // A pid of 0 means no launchd_sim was recorded, so there is no group to search. Each round
    // lists the processes afresh and kills what it finds; only an empty listing ends the wait
    // early, which also catches a service that appeared between two rounds.
    if (pid > 1) {
        waitUntil(2.0, [&] {
            const auto left = leftoverServices(pid);
            for (pid_t service : left) kill(service, SIGKILL);
            return left.empty();
        });
    }
    const auto lock = kettle::FileLock::onFile(named.lockFile());
    // Loaded again so that changes saved during the unlocked wait survive; only the state and the
    // pid are replaced.
    auto device = loadDevice(named.dir).value_or(named);
    device.state = shutdown;
    device.launchdPID = 0;
    saveDevice(device);
    std::error_code ignored;
    std::filesystem::remove(bootedStateFile(device), ignored);  // what only a running one holds
}

/// The devices an "all"-or-one argument names.
std::vector<DeviceRecord> named(const DeviceSet& set, const std::string& which) {
    // The result may be empty for "all", in which case the callers' loops do nothing and the
    // command succeeds.
    if (which == "all") return loadAll(set);
    return {findDevice(set, which)};
}

}  // namespace

// Resolves the device type and runtime before touching the disk, so a wrong argument leaves
// nothing behind. On success the new udid is all that goes to standard output, ready for a caller
// to capture.
int createCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 2, "create <name> <device type id> [<runtime id>]");
    const auto catalogue = Catalogue::load();
    const auto* type = catalogue.deviceType(arguments[1]);
    if (type == nullptr) throw SimctlError{148, "Invalid device type: " + arguments[1]};
    const Runtime* runtime = nullptr;
    if (arguments.size() >= 3) {
        runtime = catalogue.runtime(arguments[2]);
        if (runtime == nullptr || !runtime->available) {
            throw SimctlError{148, "Invalid runtime: " + arguments[2]};
        }
    } else {
        // Without a runtime argument, picks the highest encoded version among the available
        // runtimes that support the type. The comparison is strict, so of two equal versions the
        // first in the catalogue stays.
        for (const auto& candidate : catalogue.runtimes) {
            if (candidate.available && catalogue.supports(candidate, type->identifier) &&
                (runtime == nullptr ||
                 encodeVersion(candidate.version) > encodeVersion(runtime->version))) {
                runtime = &candidate;
            }
        }
        if (runtime == nullptr) throw SimctlError{148, "No runtime supports " + type->name};
    }
    // Can fail only for a runtime named by the caller, because the automatic choice has already
    // passed the same test.
    if (!catalogue.supports(*runtime, type->identifier)) {
        throw coreSimulatorError(403, "Incompatible device");
    }
    // A non-zero value simulates a full disk, before any directory or record exists.
    if (environmentNumber("KETTLE_STANDIN_CREATE_FAIL", 0) != 0) {
        throw coreSimulatorError(500, "Unable to create the device: No space left on device.");
    }
    DeviceRecord device;
    device.udid = newUUID();
    device.dir = set.path / device.udid;
    device.name = arguments[0];
    device.deviceType = type->identifier;
    device.runtime = runtime->identifier;
    std::error_code error;
    // The directory comes before the record: if it cannot be made, the command throws and no
    // record is saved.
    std::filesystem::create_directories(device.dataPath(), error);
    if (error) throw coreSimulatorError(500, "Unable to create the device: " + error.message());
    saveDevice(device);
    std::printf("%s\n", device.udid.c_str());
    return 0;
}

int deleteCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 1, "delete <device> [... <device>] | unavailable | all");
    std::vector<DeviceRecord> doomed;
    // Here only the runtime decides. A device whose type is gone from the catalogue is not picked,
    // although deviceAvailable in the listing counts it as unavailable.
    if (arguments[0] == "unavailable") {
        const auto catalogue = Catalogue::load();
        for (auto& device : loadAll(set)) {
            const auto* runtime = catalogue.runtime(device.runtime);
            if (runtime == nullptr || !runtime->available) doomed.push_back(device);
        }
    } else {
        for (const auto& argument : arguments) {
            for (auto& device : named(set, argument)) doomed.push_back(device);
        }
    }
    // A separate pass before the first removal, so one device set to refuse deletion stops the
    // command while all of them are still intact.
    for (const auto& device : doomed) {
        if (device.settings().value("deleteFails", false)) {
            throw coreSimulatorError(
                500, "Unable to delete device " + device.udid + ": the device is busy.");
        }
    }
    for (const auto& device : doomed) {
        // A running device is stopped first; otherwise its processes would go on working in a
        // directory that is being removed.
        if (effectiveState(device) != shutdown) stopDevice(device);
        std::error_code ignored;
        std::filesystem::remove_all(device.dir, ignored);
    }
    return 0;
}

int bootCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 1, "boot <device> [--arch=<arch>]");
    auto device = findDevice(set, arguments[0]);
    const auto lock = kettle::FileLock::onFile(device.lockFile());
    // Read again under the lock. Two boots started together could otherwise both act on an old
    // shutdown state and each start a launchd_sim.
    device = loadDevice(device.dir).value_or(device);
    bootLocked(device);
    return 0;
}

int bootstatusCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 1, "bootstatus <device> [-bd]");
    auto device = findDevice(set, arguments[0]);
    const bool bootIt = std::find(arguments.begin() + 1, arguments.end(), "-b") != arguments.end();
    std::printf("Monitoring boot status for %s (%s).\n", device.name.c_str(), device.udid.c_str());
    std::fflush(stdout);
    // Remembers that a boot was seen. From then on a shutdown state means the boot failed; before
    // that, it only means nobody has booted the device yet, and the command keeps waiting.
    bool started = false;
    {
        // The lock covers just the check and the optional boot. Held during the polling, it would
        // keep a shutdown of the same device waiting too.
        const auto lock = kettle::FileLock::onFile(device.lockFile());
        device = loadDevice(device.dir).value_or(device);
        const int state = effectiveState(device);
        if (state == booted) {
            std::printf("Device already booted, nothing to do.\n");
            return 0;
        }
        if (state == shutdown && bootIt) {
            bootLocked(device);
            started = true;
        }
        started = started || state == booting;
    }
    // The clock starts after the boot was launched, so the time printed at the end covers the
    // polling alone.
    const auto begin = Clock::now();
    const double patience = environmentNumber("KETTLE_STANDIN_BOOTSTATUS_SECONDS", 60);
    for (;;) {
        // A record that can no longer be loaded is taken as a device deleted during the wait.
        const auto current = loadDevice(device.dir);
        if (!current) throw invalidDevice(arguments[0]);
        const int state = effectiveState(*current);
        if (state == booted) break;
        if (state == booting) started = true;
        if (state == shutdown && started) {
            throw SimctlError{1,
                              "Unable to boot " + device.name + ": launchd_sim ended during boot."};
        }
        if (std::chrono::duration<double>(Clock::now() - begin).count() > patience) {
            throw SimctlError{1, "Timed out waiting for " + device.name + " to boot."};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("Device booted in %.2f seconds.\n",
                std::chrono::duration<double>(Clock::now() - begin).count());
    return 0;
}

int shutdownCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 1, "shutdown <device> | all");
    const bool all = arguments[0] == "all";
    for (const auto& device : named(set, arguments[0])) {
        const int state = effectiveState(device);
        // With "all", devices already shut down are skipped and the command still succeeds; for a
        // single named device the same state is an error.
        if (state == shutdown) {
            if (!all) throw stateError("shutdown device", stateName(state));
            continue;
        }
        stopDevice(device);
    }
    return 0;
}

int eraseCommand(const DeviceSet& set, const Arguments& arguments) {
    requireArguments(arguments, 1, "erase <device> | all");
    const auto devices = named(set, arguments[0]);
    // Every device is checked before any is erased, so with "all" one running device makes the
    // command fail with no data lost.
    for (const auto& device : devices) {
        const int state = effectiveState(device);
        if (state != shutdown) throw stateError("erase contents and settings", stateName(state));
    }
    for (const auto& device : devices) {
        const auto lock = kettle::FileLock::onFile(device.lockFile());
        std::error_code ignored;
        // Only the data directory is replaced by an empty one. The record is not rewritten, so the
        // device keeps its udid, name, type and runtime.
        std::filesystem::remove_all(device.dataPath(), ignored);
        std::filesystem::create_directories(device.dataPath(), ignored);
    }
    return 0;
}

}  // namespace standin
