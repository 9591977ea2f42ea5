/*
 * Runs the daemon's passes and keeps what later passes need. A pass gathers its view of the
 * machine into a Pass, and measure adds the pids and boot keys it meets for each booted simulator.
 * Housekeeping then prunes the books by those sets, limits are applied, and the finished state is
 * published. Slow work goes to the pools with copies of its input; workers report back through
 * finishSlim and observe, so a later pass sees their outcome. Each book has its own lock, and
 * heartbeat shares only the settings and the publication with the pass.
 */
#include "governor/governor_core.h"

#include <algorithm>

#include "audio/silence_driver.h"
#include "base/json_file.h"
#include "base/saturating.h"
#include "base/text.h"
#include "gate/effective_build_limits.h"
#include "governor/audio_routes.h"
#include "governor/calibration_mark.h"
#include "governor/format.h"
#include "governor/policy.h"
#include "governor/shutdown_incident.h"
#include "memory/savings_history.h"
#include "memory/sim_measure.h"
#include "settings/service_category.h"
#include "sim/incident_log.h"
#include "sim/warm_simulators.h"

namespace kettle {

namespace {

// Names one boot, not one simulator: a new boot has another launchd_sim pid, so "A:412" and
// "A:977" are separate entries and an old failure or sample does not count against the new boot.
std::string slimKey(const std::string& udid, int32_t pid) {
    return udid + ":" + std::to_string(pid);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

/// The labels among `labels` that Kettle disables and lifts; overrides of others are not ours.
template <class Labels>
std::set<std::string> managedAmong(const Labels& labels) {
    // The result is a set, so observe can compare two of them without regard to the order or
    // repetition of labels.
    std::set<std::string> managed;
    for (const auto& label : labels) {
        if (ServiceCategory::managedLabels().contains(label)) managed.insert(label);
    }
    return managed;
}

/// The launchd_sim of every booted simulator: the roots of the trees whose memory is summed.
std::vector<int32_t> simulatorRoots(const std::map<std::string, int32_t>& launchdSimPIDs) {
    std::vector<int32_t> roots;
    roots.reserve(launchdSimPIDs.size());
    for (const auto& entry : launchdSimPIDs) roots.push_back(entry.second);
    return roots;
}

double secondsBetween(TimePoint from, TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

/// CPU nanoseconds the processes used since `previous`; a pid that was restarted in between
/// (another start time) or whose counter went back is left out.
uint64_t cpuIncrease(const std::vector<int32_t>& pids, const ProcessSnapshot& current,
                     const ProcessSnapshot& previous) {
    // The pids must come from `current`, since at() throws for one it does not hold. A process
    // that is new since `previous` adds nothing until the next pass, when both snapshots have it.
    // The checks below also keep the unsigned subtraction from wrapping.
    uint64_t total = 0;
    for (const int32_t pid : pids) {
        const auto before = previous.procs().find(pid);
        if (before == previous.procs().end()) continue;
        const auto& now = current.procs().at(pid);
        if (before->second.startTime != now.startTime) continue;
        if (now.cpuNanos < before->second.cpuNanos) continue;
        total += now.cpuNanos - before->second.cpuNanos;
    }
    return total;
}

}  // namespace

// Lives for a single tick. The fields down to `calibrating`, and `parked`, are set before the
// first simulator is measured; `simPids`, `keys` and `udids` grow with each call of measure and
// are complete only when housekeeping reads them.
struct GovernorCore::Pass {
    Config config;
    std::vector<std::string> labels;
    std::string profile;  ///< of `labels`
    std::map<std::string, int32_t> pids;
    std::shared_ptr<const ProcessSnapshot> snapshot;
    std::shared_ptr<const ProcessSnapshot> previous;
    // Seconds between the two snapshots. It stays 0 on the first pass, which has no previous
    // snapshot, and measure then reports no CPU percentage.
    double since = 0;
    TimePoint now;
    bool driverLoaded = false;
    /// The simulator a calibration is measuring: left alone for as long as its mark holds.
    std::optional<std::string> calibrating;
    std::set<int32_t> simPids;
    std::set<std::string> keys;
    std::set<std::string> udids;
    /// Simulators the queue keeps parked: their processes are stopped, so no command inside
    /// them would answer, and their priorities do not matter.
    std::set<std::string> parked;
};

// The initialisers depend on the order in which the members are declared: `world_` must exist
// before supportDir() is asked of it, and `supportDir_` before file() can build the path of the
// baselines.
GovernorCore::GovernorCore(std::shared_ptr<GovernorWorld> world, LogFunction log)
    : world_(std::move(world)),
      log_(std::move(log)),
      supportDir_(world_->supportDir()),
      baselines_(BaselineBook{Baselines::load(file("baselines.json")), {}}) {}

std::filesystem::path GovernorCore::file(const char* name) const {
    return supportDir_ / name;
}

double GovernorCore::pollSeconds() const {
    return settings_.with([](const Settings& settings) { return settings.config.pollSeconds; });
}

void GovernorCore::reloadConfigIfChanged(Settings& settings) {
    std::error_code error;
    std::optional<std::filesystem::file_time_type> mtime =
        std::filesystem::last_write_time(file("config.json"), error);
    if (error) mtime.reset();
    // Two empty optionals are equal, so a file that was missing from the start leaves the default
    // configuration in place without a read or a log line. A file that disappears later differs
    // from the stored time and is read once more.
    if (mtime == settings.fileTime) return;
    // The time is taken before the file is read. If the file is written again during the read, its
    // newer time differs from this one at the next pass and it is read again; a file with a
    // problem is not reported at every pass.
    settings.fileTime = mtime;
    auto reading = Config::read(file("config.json"));
    settings.config = std::move(reading.config);
    const Config& config = settings.config;
    // Once per change of the file: the user learns why their settings are not in force.
    if (!reading.problem.empty()) log_(reading.problem);
    log_(std::string("config loaded: slim=") + (config.slimEnabled ? "true" : "false") +
         " categories=" + joined(config.slimCategories, ",") +
         " priority=" + std::string(toString(config.priorityMode)));
}

DaemonState GovernorCore::tick(WorkPool& pool, WorkPool& shutdownLane) {
    publication_.with([&](Publication& publication) { publication.passStartedAt = world_->now(); });
    Pass pass;
    // The pass works on a copy, so the settings lock is free again while simulators are measured
    // and pollSeconds can be answered from another thread.
    pass.config = settings_.with([&](Settings& settings) {
        reloadConfigIfChanged(settings);
        return settings.config;
    });
    const auto devices = world_->devices(pass.config.extraDeviceSets);
    pass.pids = world_->launchdSimPIDs();
    pass.snapshot =
        std::make_shared<const ProcessSnapshot>(world_->snapshot(simulatorRoots(pass.pids)));
    pass.labels = pass.config.labelsToDisable();
    pass.profile = Baselines::profileHash(pass.labels);
    pass.driverLoaded = pass.config.suppressAudio && world_->silenceDriverLoaded();
    manageAudioRoutes(*world_, pass.config, pass.driverLoaded, devices, file("audio-routed.json"),
                      log_);
    // Stores the new snapshot and takes out the old one in a single step. The shared pointers keep
    // both alive for this pass, whichever of them the book still holds.
    pass.previous = lastSnapshot_.with([&](std::shared_ptr<const ProcessSnapshot>& last) {
        return std::exchange(last, pass.snapshot);
    });
    if (pass.previous) pass.since = secondsBetween(pass.previous->taken(), pass.snapshot->taken());
    pass.now = world_->now();
    if (const auto mark = CalibrationMark::load(CalibrationMark::in(supportDir_), pass.now)) {
        pass.calibrating = mark->udid;
    }
    pass.parked = WarmSimulators::parkedUDIDs(world_->queueHome());

    std::vector<SimulatorState> sims;
    for (const auto& device : devices) {
        // Devices in another state leave no trace in the pass sets, and that is how housekeeping
        // learns that a boot has ended.
        if (device.state == "Booted") sims.push_back(measure(device, pass, pool));
    }
    // Must follow the loop above: with half-filled sets it would forget boots that are still
    // running. It comes before the limits, so a simulator seen down and then booted again can be
    // asked to shut down again.
    housekeeping(pass);

    const MachineInfo machine = world_->machine();
    DaemonState state;
    // Shutting down the simulator being calibrated would spoil its measurement.
    Config limits = pass.config;
    if (pass.calibrating) limits.excludedUDIDs.push_back(*pass.calibrating);
    state.alerts = limitAlerts(limits, machine, sims, shutdownLane);
    state.updatedAt = world_->now();
    state.pid = world_->processID();
    state.machine = machine;
    state.builds = world_->buildStatus(effectiveBuildLimits(pass.config, machine).slots);
    // Comes before the summaries are read and before uncalibrated, so that this same state shows
    // the figures and the baselines just reloaded.
    recordHistory(sims);
    if (const auto summaries =
            history_.with([](const HistoryBook& history) { return history.summaries; })) {
        state.savings24h = summaries->first;
        state.savings7d = summaries->second;
    }
    state.uncalibrated = uncalibrated(sims);
    state.simulators = std::move(sims);
    writeState(state);
    return state;
}

SimulatorState GovernorCore::measure(const Device& device, Pass& pass, WorkPool& pool) {
    SimulatorState sim;
    sim.udid = device.udid;
    sim.name = device.name;
    sim.runtime = device.runtime;
    sim.deviceSet = device.deviceSet;
    sim.deviceType = device.deviceType;
    pass.udids.insert(device.udid);

    std::optional<int32_t> pid;
    // A booted device may have no launchd_sim in the list. Its tree is then empty, it gets no boot
    // key, and neither slimming nor sampling starts for it.
    if (const auto found = pass.pids.find(device.udid); found != pass.pids.end()) {
        pid = found->second;
        pass.keys.insert(slimKey(device.udid, *pid));
    }
    const auto tree = pid ? pass.snapshot->tree(*pid) : std::vector<int32_t>{};
    pass.simPids.insert(tree.begin(), tree.end());
    if (pid) {
        const auto measured = SimMeasure::treeIn(*pass.snapshot, *pid, tree);
        sim.processes = measured.processes;
        sim.memoryBytes = measured.bytes;
        sim.bootedAt = measured.bootedAt;
    }
    if (pass.previous && pass.since > 0) {
        const auto nanos = cpuIncrease(tree, *pass.snapshot, *pass.previous);
        // 100 stands for one core kept fully busy: 3e9 nanoseconds of CPU time over 2 seconds give
        // 150.
        sim.cpuPercent = static_cast<double>(nanos) / (pass.since * 1e9) * 100;
    }

    const auto decision = decideAndMaybeStart(device, pid, sim.bootedAt, pass, pool);
    sim.slim = decision.status;
    // A slim simulator reports 0 even when its last attempt listed labels that remained.
    sim.labelsRemaining = decision.status == SlimStatus::slim ? 0 : decision.remaining;
    sim.slimError = decision.error;

    const bool excluded = contains(pass.config.excludedUDIDs, device.udid);
    const bool calibrating = pass.calibrating == device.udid;
    const bool parked = pass.parked.contains(device.udid);
    if (parked) sim.parked = true;
    if (device.dataPath) sim.audioOutput = world_->audioOutput(*device.dataPath);
    sim.audioRoutePending = pass.config.suppressAudio && pass.driverLoaded && !excluded &&
                            sim.audioOutput && *sim.audioOutput != SilenceDriver::deviceUID;

    // For a simulator left out here `throttledProcesses` is not set, and priorities given to its
    // processes by an earlier pass stay as they are.
    if (!excluded && !calibrating && !parked) {
        sim.throttledProcesses =
            applyPriorities(tree, pass.config.priorityMode, pass.config.niceLevel);
    }
    sim.estimatedSavedBytes = estimate(device, sim.slim, pass.profile, sim.memoryBytes);

    // A calibration stores its own figures of the boots it makes.
    if (pid && sim.bootedAt && !calibrating && !parked) {
        const auto age = pass.now - *sim.bootedAt;
        // The window is closed at its start and open at its end: at an age of exactly 150 seconds
        // it is too late. A simulator that had been up for longer when the daemon started is not
        // sampled in that boot.
        if (age >= Baselines::sampleAfterBoot && age < sampleUntil) {
            sampleBaseline(slimKey(device.udid, *pid), device, sim.slim, pass.labels, sim.processes,
                           sim.memoryBytes, pool);
        }
    }
    return sim;
}

SlimDecision GovernorCore::decideAndMaybeStart(const Device& device,
                                               const std::optional<int32_t>& pid,
                                               const std::optional<TimePoint>& bootedAt, Pass& pass,
                                               WorkPool& pool) {
    // A simulator being calibrated is reported as excluded: no attempt starts on it, though one
    // that began before the mark runs to its end.
    const bool excluded =
        contains(pass.config.excludedUDIDs, device.udid) || pass.calibrating == device.udid;
    const auto key = pid ? slimKey(device.udid, *pid) : std::string();
    // The decision is made under the lock because decideSlim gets a pointer into `records`, which
    // finishSlim may change from a worker at any moment.
    const auto decision = slims_.with([&](const SlimBook& slims) {
        const auto record = slims.records.find(key);
        return decideSlim(excluded, pass.labels, pid.has_value(),
                          record == slims.records.end() ? nullptr : &record->second,
                          slims.inFlight.contains(key));
    });
    // The comparison is strict, so at an age of exactly 8 seconds the attempt waits for a later
    // pass. An unknown boot time also holds it back.
    if (decision.mayStart && bootedAt && pass.now - *bootedAt > slimAfterBoot &&
        !pass.parked.contains(device.udid)) {
        startSlim(key, device, pass.labels, decision.retry, pool);
    }
    return decision;
}

void GovernorCore::startSlim(const std::string& key, const Device& device,
                             const std::vector<std::string>& labels, bool retry, WorkPool& pool) {
    // The key is marked as in flight before the work is submitted. Marked afterwards, a quick
    // worker could run finishSlim first, and the boot would then count as being slimmed for good.
    const bool starts = slims_.with([&](SlimBook& slims) {
        if (retry) {
            const auto failed = slims.lastFailure.find(key);
            // Spaces out repeated attempts: after a failure at second 100, a pass at 159 starts
            // nothing and one at 160 may. A refusal here changes no state, so the next pass simply
            // asks again.
            if (failed != slims.lastFailure.end() &&
                world_->now() - failed->second < retryAfterFailure) {
                return false;
            }
        }
        slims.inFlight.insert(key);
        return true;
    });
    if (!starts) return;
    log_("slimming " + device.name + " (" + device.udid + ") with " +
         std::to_string(labels.size()) + " labels");
    // The work owns copies of all it needs, because the pass and its devices are gone by the time
    // it runs. The weak pointer is locked only then and keeps the core alive until the attempt has
    // been recorded.
    const bool handedOver = pool.submit([weak = weak_from_this(), key, device, labels] {
        const auto self = weak.lock();
        if (!self) return;
        const auto result = self->world_->slim(device.udid, device.deviceSet, labels, self->log_);
        self->finishSlim(key, device, labels, result);
    });
    // A refused item will never reach finishSlim, so the mark is taken back here. Otherwise
    // housekeeping would keep the key and no later pass could slim this boot.
    if (!handedOver) slims_.with([&](SlimBook& slims) { slims.inFlight.erase(key); });
}

void GovernorCore::finishSlim(const std::string& key, const Device& device,
                              const std::vector<std::string>& labels, const SlimResult& result) {
    slims_.with([&](SlimBook& slims) {
        slims.inFlight.erase(key);
        // Written under the same lock that clears the in-flight mark, so a pass sees the attempt
        // either as running or with its outcome, never as neither. The labels kept are those of
        // this attempt, even if the configuration has changed since.
        slims.records[key] = {result.error ? SlimStatus::failed : SlimStatus::slim,
                              static_cast<int64_t>(result.remaining.size()), result.error, labels};
        if (result.error) slims.lastFailure[key] = world_->now();
    });
    log_(result.error ? device.name + ": failed — " + *result.error : device.name + ": slim");
}

// Brings each process into `mode` and returns how many are in it, counting those done by earlier
// passes; for `off` the result is 0. `appliedPriority_` remembers what succeeded, so a settled
// process costs no further system call.
int64_t GovernorCore::applyPriorities(const std::vector<int32_t>& pids, PriorityMode mode,
                                      int level) {
    level = std::clamp(level, 1, 20);
    int64_t count = 0;
    appliedPriority_.with([&](std::map<int32_t, PriorityMode>& appliedPriority) {
        for (const int32_t pid : pids) {
            const auto applied = appliedPriority.find(pid);
            if (applied != appliedPriority.end() && applied->second == mode) {
                ++count;
                continue;
            }
            bool done = false;
            switch (mode) {
                case PriorityMode::background:
                    done = world_->setBackground(pid, true);
                    break;
                case PriorityMode::nice: {
                    // The background band outranks any nice value: one Kettle gave in that mode is
                    // taken back first, or the process would stay in it.
                    const bool backgrounded = applied != appliedPriority.end() &&
                                              applied->second == PriorityMode::background;
                    // If the background band cannot be lifted, the break leaves `done` false and
                    // the record at `background`, so the next pass tries the same step again.
                    if (backgrounded && !world_->setBackground(pid, false)) break;
                    const auto current = world_->niceValue(pid);
                    // A nice value is only ever raised. With level 10, a process at 0 is set to
                    // 10, while one already at 15 keeps 15 and counts as done. If the value cannot
                    // be read, nothing is set.
                    done = current && (*current >= level || world_->setNiceValue(pid, level));
                    break;
                }
                // A process with no record was not changed by Kettle and is not touched. Once
                // given back, it is recorded as `off`, and later passes skip it.
                case PriorityMode::off:
                    // Only what Kettle changed is given back; nice values stay as they are.
                    done = applied != appliedPriority.end() && world_->setBackground(pid, false);
                    break;
            }
            // A failure is not recorded, so the process is tried again at the next pass and is
            // missing from the count until then.
            if (!done) continue;
            appliedPriority[pid] = mode;
            ++count;
        }
    });
    return mode == PriorityMode::off ? 0 : count;
}

std::optional<int64_t> GovernorCore::estimate(const Device& device, SlimStatus status,
                                              const std::string& profile, int64_t bytes) {
    if (status != SlimStatus::slim) return std::nullopt;
    return baselines_.with([&](const BaselineBook& book) {
        return book.baselines.estimatedSaving(device.runtime, device.deviceType, profile, bytes);
    });
}

void GovernorCore::sampleBaseline(const std::string& key, const Device& device, SlimStatus status,
                                  const std::vector<std::string>& labels, int64_t processes,
                                  int64_t bytes, WorkPool& pool) {
    // The sampling window spans many passes; the insert succeeds only for the first of them, which
    // makes it one sample per boot. The figures are those of that pass, though observe may run
    // later.
    if (!baselines_.with([&](BaselineBook& book) { return book.sampled.insert(key).second; }))
        return;
    pool.submit([weak = weak_from_this(), device, status, labels, processes, bytes] {
        if (const auto self = weak.lock()) self->observe(device, status, labels, processes, bytes);
    });
}

void GovernorCore::observe(const Device& device, SlimStatus status,
                           const std::vector<std::string>& labels, int64_t processes,
                           int64_t bytes) {
    // A stock sample needs none of Kettle's overrides, a slim one exactly the wanted ones: a
    // simulator slimmed before the categories changed keeps its old overrides (until an unslim)
    // and is neither, whatever its status says.
    const bool slim = status == SlimStatus::slim;
    const auto wanted = slim ? managedAmong(labels) : std::set<std::string>{};
    const auto disabled = world_->disabledLabels(device.udid, device.deviceSet);
    // When the overrides could not be read, the sample is dropped, since it could be filed as
    // neither stock nor slim with any certainty.
    if (!disabled || managedAmong(*disabled) != wanted) return;
    // An empty profile marks a stock sample; the log line below relies on this too.
    const auto sampleProfile = slim ? Baselines::profileHash(labels) : std::string();
    const BaselineSample sample{device.runtime, device.deviceType, sampleProfile, bytes,
                                processes,      world_->now(),     "observed"};
    // The lock is held over the file update as well, so two observations cannot interleave their
    // read and write of the baselines, and the book matches what was stored.
    const bool readable = baselines_.with([&](BaselineBook& book) {
        // A file that does not decode holds samples we cannot see: it is left for the user.
        std::error_code saveError;
        const auto stored = Baselines::addTo(file("baselines.json"), {sample}, saveError);
        book.baselines = stored.value_or(Baselines{});
        return stored.has_value();
    });
    log_(device.name + (sampleProfile.empty() ? ": stock baseline " : ": slim baseline ") +
         Format::bytes(bytes) + ", " + std::to_string(processes) + " processes" +
         (readable ? ""
                   : ", not stored: could not read the baselines in " +
                         file("baselines.json").string()));
}

void GovernorCore::housekeeping(const Pass& pass) {
    appliedPriority_.with([&](std::map<int32_t, PriorityMode>& appliedPriority) {
        // The system hands out pids again. Without this, a new process with the pid of a dead one
        // would be taken for already treated and would keep its normal priority.
        std::erase_if(appliedPriority,
                      [&](const auto& entry) { return !pass.simPids.contains(entry.first); });
    });
    // A boot is gone when this pass did not see it and no slimming of it is under way.
    const auto inFlight = slims_.with([&](SlimBook& slims) {
        // A boot can vanish while its slimming still runs. Its entries are kept until finishSlim
        // has cleared the mark, and a record written for the vanished boot goes in a later pass.
        const auto gone = [&](const std::string& key) {
            return !pass.keys.contains(key) && !slims.inFlight.contains(key);
        };
        std::erase_if(slims.records, [&](const auto& entry) { return gone(entry.first); });
        // Failures and samples name a boot too; without this they would pile up for ever.
        std::erase_if(slims.lastFailure, [&](const auto& entry) { return gone(entry.first); });
        return slims.inFlight;
    });
    // Works with the copy of the in-flight keys, so that the lock on the slimming book is not held
    // together with this one.
    baselines_.with([&](BaselineBook& book) {
        std::erase_if(book.sampled, [&](const std::string& key) {
            return !pass.keys.contains(key) && !inFlight.contains(key);
        });
    });
    shutdowns_.with([&](ShutdownBook& shutdowns) {
        // This set goes by udid, not by boot. An entry stays while the simulator is still seen
        // booted and keeps shutdown from asking twice; once it is gone, a later boot may be shut
        // down anew.
        std::erase_if(shutdowns.pending,
                      [&](const std::string& udid) { return !pass.udids.contains(udid); });
    });
}

std::vector<LimitAlert> GovernorCore::limitAlerts(const Config& config, const MachineInfo& machine,
                                                  const std::vector<SimulatorState>& sims,
                                                  WorkPool& shutdownLane) {
    auto alerts = Policy::alerts(config, sims);
    for (const auto& victim : Policy::shutdownVictims(config, sims)) {
        // The alert is raised at every pass that still picks this victim, while shutdown hands
        // over the work only the first time.
        alerts.push_back({LimitAlert::Kind::shutDown,
                          "Shut down " + victim.name + " to stay within " +
                              std::to_string(config.maxBootedSimulators) + " simulators."});
        shutdown(victim,
                 ShutdownIncident::overBootedCap(victim, static_cast<int64_t>(sims.size()),
                                                 config.maxBootedSimulators, world_->now()),
                 shutdownLane);
    }
    const auto low = Policy::lowMemory(config, machine, sims);
    if (low.alert) alerts.push_back(*low.alert);
    if (low.victim) {
        const bool due = shutdowns_.with([&](ShutdownBook& shutdowns) {
            const auto now = world_->now();
            // The first low-memory shutdown is due at once, the next only when more than 60
            // seconds have passed. In between, `low.alert` is still reported, but no victim is
            // shut down or announced.
            const bool isDue =
                !shutdowns.lastForMemory || now - *shutdowns.lastForMemory > memoryShutdownInterval;
            if (isDue) shutdowns.lastForMemory = now;
            return isDue;
        });
        if (due) {
            alerts.push_back(
                {LimitAlert::Kind::shutDown,
                 "Shut down " + low.victim->name + " because the Mac was low on memory."});
            shutdown(*low.victim,
                     ShutdownIncident::lowMemory(*low.victim, machine.memoryAvailablePercent,
                                                 config.memoryFloorPercent, world_->now()),
                     shutdownLane);
        }
    }
    return alerts;
}

void GovernorCore::shutdown(const SimulatorState& sim, const SimIncident& incident,
                            WorkPool& shutdownLane) {
    if (!shutdowns_.with(
            [&](ShutdownBook& shutdowns) { return shutdowns.pending.insert(sim.udid).second; })) {
        return;
    }
    log_("shutting down " + sim.name + " (" + sim.udid + "): over the booted cap");
    const bool handedOver =
        shutdownLane.submit([weak = weak_from_this(), set = sim.deviceSet, incident] {
            const auto self = weak.lock();
            if (!self) return;
            const auto& udid = incident.udid;
            const auto result = self->world_->shutdown(udid, set);
            // No incident is recorded for a failed shutdown, because the simulator did not go down
            // on this request.
            if (result.status != 0) {
                self->log_("shutdown of " + udid + " failed: " + result.stderrText);
                return;
            }
            // For the agent that held it: it learns why at its next call to the queue.
            const auto home = self->world_->queueHome();
            const auto error = IncidentLog::record(home, {incident});
            // A missing file or directory is passed over in silence; any other error is logged,
            // and the shutdown itself stands either way.
            if (error && error != std::errc::no_such_file_or_directory) {
                self->log_("could not record the shutdown of " + udid + " in " +
                           IncidentLog::file(home).string() + ": " + error.message());
            }
        });
    if (!handedOver) {
        // Not asked after all: a later pass asks again.
        shutdowns_.with([&](ShutdownBook& shutdowns) { shutdowns.pending.erase(sim.udid); });
    }
}

void GovernorCore::recordHistory(const std::vector<SimulatorState>& sims) {
    const auto now = world_->now();
    const bool due = history_.with([&](HistoryBook& history) {
        // The time is claimed under the lock before anything is written, and the slow file work
        // below runs without it. The first pass is due at once, as is one exactly 60 seconds after
        // the last.
        if (history.lastWritten && now - *history.lastWritten < historyInterval) return false;
        history.lastWritten = now;
        return true;
    });
    if (!due) return;
    HistoryPoint point{now, 0, static_cast<int64_t>(sims.size())};
    for (const auto& sim : sims) {
        // A simulator without an estimate counts as 0, and the sum stops at the limit of its type
        // instead of overflowing.
        point.saved = saturatingAdd(point.saved, sim.estimatedSavedBytes.value_or(0));
    }
    const auto historyFile = file("history.jsonl");
    SavingsHistory::append(point, historyFile);
    if (world_->localMinute(now) == 0) SavingsHistory::prune(now, historyFile);
    const auto points = SavingsHistory::load(now - SavingsHistory::week, historyFile);
    // Both summaries come from one load of the last week. The order matters: tick reads the first
    // as the 24 hour figure and the second as the 7 day one.
    std::pair summaries{SavingsHistory::summary(points, SavingsHistory::day, now),
                        SavingsHistory::summary(points, SavingsHistory::week, now)};
    history_.with([&](HistoryBook& history) { history.summaries = summaries; });
    // Calibrations written by another process are picked up within a minute.
    auto baselines = Baselines::load(file("baselines.json"));
    baselines_.with([&](BaselineBook& book) { book.baselines = std::move(baselines); });
}

std::vector<std::string> GovernorCore::uncalibrated(const std::vector<SimulatorState>& sims) {
    // The set merges simulators of the same runtime and device type into one entry and sorts them,
    // so the list does not change with the order of the devices.
    std::set<std::string> texts;
    baselines_.with([&](const BaselineBook& book) {
        for (const auto& sim : sims) {
            const auto deviceType = sim.deviceType.value_or("");
            if (!book.baselines.stockBytes(sim.runtime, deviceType)) {
                texts.insert(sim.runtime + " " + deviceType);
            }
        }
    });
    return {texts.begin(), texts.end()};
}

void GovernorCore::writeState(const DaemonState& state) {
    // Ending the pass, replacing the state and writing the file happen under one lock. A heartbeat
    // therefore comes either wholly before, and is overwritten, or after, when it finds no pass
    // under way; it cannot put an old state over the new one.
    publication_.with([&](Publication& publication) {
        publication.passStartedAt.reset();
        publication.published = state;
        writeStateFile(state);
    });
}

void GovernorCore::heartbeat() {
    // As the loop's pauses, never shorter than a second.
    const double interval = std::max(pollSeconds(), 1.0);
    publication_.with([&](Publication& publication) {
        // Before this process's first state there is nothing of its own to vouch for.
        if (!publication.passStartedAt || !publication.published) return;
        const auto now = world_->now();
        // The first beat of a pass is counted from its start, since a newly published state
        // carries no heartbeat; later ones count from the last beat. With an interval of 5 and a
        // pass begun at second 100, beats fall due at 105 and, if that one was on time, 110.
        const auto lastWord =
            publication.published->heartbeatAt.value_or(*publication.passStartedAt);
        if (secondsBetween(lastWord, now) < interval) return;
        publication.published->passStartedAt = publication.passStartedAt;
        publication.published->heartbeatAt = now;
        writeStateFile(*publication.published);
    });
}

void GovernorCore::writeStateFile(const DaemonState& state) {
    std::error_code error;
    std::filesystem::create_directories(supportDir_, error);
    const auto path = file("state.json");
    // Skipped when the directory could not be made, so the log names the first error. A failure is
    // only logged, and the next pass writes again.
    if (!error) error = JSONFile::write(state, path);
    if (error) log_("could not write state: " + path.string() + ": " + error.message());
}

}  // namespace kettle
