#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"
#include "base/work_pool.h"
#include "governor/daemon_state.h"
#include "governor/governor_world.h"
#include "governor/slim_decision.h"
#include "memory/baselines.h"
#include "settings/config.h"
#include "sim/sim_incident.h"

namespace kettle {

/// The governor's memory and its pass. Background work items hold it weakly, so work that
/// starts after the governor has gone does nothing. What it remembers is split by concern, each
/// part reachable only under its own lock.
class GovernorCore : public std::enable_shared_from_this<GovernorCore> {
  public:
    static constexpr std::chrono::seconds slimAfterBoot{8};
    static constexpr std::chrono::seconds retryAfterFailure{60};
    static constexpr std::chrono::seconds sampleUntil{150};
    static constexpr std::chrono::seconds historyInterval{60};
    static constexpr std::chrono::seconds memoryShutdownInterval{60};

    GovernorCore(std::shared_ptr<GovernorWorld> world, LogFunction log);

    /// Slimming and observations go to `pool`, shutdowns to `shutdownLane`.
    DaemonState tick(WorkPool& pool, WorkPool& shutdownLane);
    double pollSeconds() const;
    void heartbeat();

  private:
    /// The configuration in force and the time of the file it was read from.
    struct Settings {
        Config config;
        std::optional<std::filesystem::file_time_type> fileTime;
    };
    /// Slimming, by boot: the outcome of the last attempt, the attempts under way, the last
    /// failures.
    struct SlimBook {
        std::map<std::string, SlimRecord> records;
        std::set<std::string> inFlight;
        std::map<std::string, TimePoint> lastFailure;
    };
    /// Shutdowns asked for and not yet seen done, and the last one for low memory.
    struct ShutdownBook {
        std::set<std::string> pending;
        std::optional<TimePoint> lastForMemory;
    };
    /// The baselines as last read, and the boots already sampled.
    struct BaselineBook {
        Baselines baselines;
        std::set<std::string> sampled;
    };
    /// When the savings history was last written, and the summaries it gave then.
    struct HistoryBook {
        std::optional<TimePoint> lastWritten;
        std::optional<std::pair<SavingsSummary, SavingsSummary>> summaries;
    };
    /// state.json as last written, and the start of the pass under way, if one is. Its lock
    /// is held while the file is written.
    struct Publication {
        std::optional<DaemonState> published;
        std::optional<TimePoint> passStartedAt;
    };

    /// What one pass knows about the world, gathered before any simulator is looked at.
    struct Pass;

    void reloadConfigIfChanged(Settings& settings);
    SimulatorState measure(const Device& device, Pass& pass, WorkPool& pool);
    SlimDecision decideAndMaybeStart(const Device& device, const std::optional<int32_t>& pid,
                                     const std::optional<TimePoint>& bootedAt, Pass& pass,
                                     WorkPool& pool);
    void startSlim(const std::string& key, const Device& device,
                   const std::vector<std::string>& labels, bool retry, WorkPool& pool);
    void finishSlim(const std::string& key, const Device& device,
                    const std::vector<std::string>& labels, const SlimResult& result);
    int64_t applyPriorities(const std::vector<int32_t>& pids, PriorityMode mode, int level);
    std::optional<int64_t> estimate(const Device& device, SlimStatus status,
                                    const std::string& profile, int64_t bytes);
    void sampleBaseline(const std::string& key, const Device& device, SlimStatus status,
                        const std::vector<std::string>& labels, int64_t processes, int64_t bytes,
                        WorkPool& pool);
    void observe(const Device& device, SlimStatus status, const std::vector<std::string>& labels,
                 int64_t processes, int64_t bytes);
    void housekeeping(const Pass& pass);
    std::vector<LimitAlert> limitAlerts(const Config& config, const MachineInfo& machine,
                                        const std::vector<SimulatorState>& sims,
                                        WorkPool& shutdownLane);
    /// Shuts `sim` down once while it stays booted; `incident` is recorded when it went down.
    void shutdown(const SimulatorState& sim, const SimIncident& incident, WorkPool& shutdownLane);
    void recordHistory(const std::vector<SimulatorState>& sims);
    std::vector<std::string> uncalibrated(const std::vector<SimulatorState>& sims);
    void writeState(const DaemonState& state);
    /// With the publication's lock held.
    void writeStateFile(const DaemonState& state);

    std::filesystem::path file(const char* name) const;

    const std::shared_ptr<GovernorWorld> world_;
    const LogFunction log_;
    const std::filesystem::path supportDir_;

    // Each concern behind a lock of its own, taken one at a time and never across an outside
    // command, so that the pass, the slimming workers and the heartbeat wait only on what they
    // share.
    Guarded<Settings> settings_;
    Guarded<SlimBook> slims_;
    Guarded<std::map<int32_t, PriorityMode>> appliedPriority_;
    Guarded<std::shared_ptr<const ProcessSnapshot>> lastSnapshot_;
    Guarded<ShutdownBook> shutdowns_;
    Guarded<BaselineBook> baselines_;
    Guarded<HistoryBook> history_;
    Guarded<Publication> publication_;
};

}  // namespace kettle
