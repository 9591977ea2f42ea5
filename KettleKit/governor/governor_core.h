#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
/// starts after the governor has gone does nothing. One mutex guards every field but `log_`,
/// `world_` and the ones of the state file, and is never held across an outside command.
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
    /// What one pass knows about the world, gathered before any simulator is looked at.
    struct Pass;

    void reloadConfigIfChanged();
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
    /// With `publishLock_` held.
    void writeStateFile(const DaemonState& state);

    std::filesystem::path file(const char* name) const;

    const std::shared_ptr<GovernorWorld> world_;
    const LogFunction log_;
    const std::filesystem::path supportDir_;

    mutable std::mutex lock_;
    Config config_;
    std::optional<std::filesystem::file_time_type> configMTime_;
    std::map<std::string, SlimRecord> slimRecords_;
    std::set<std::string> inFlight_;
    std::map<std::string, TimePoint> lastFailure_;
    std::map<int32_t, PriorityMode> appliedPriority_;
    std::shared_ptr<const ProcessSnapshot> lastSnapshot_;
    std::set<std::string> pendingShutdown_;
    Baselines baselines_;
    std::set<std::string> sampled_;
    std::optional<TimePoint> lastHistory_;
    std::optional<std::pair<SavingsSummary, SavingsSummary>> summaries_;
    std::optional<TimePoint> lastMemoryShutdown_;

    /// Guards writes of state.json and the two fields below; never held together with `lock_`.
    std::mutex publishLock_;
    std::optional<DaemonState> published_;
    /// The start of the pass under way, if one is.
    std::optional<TimePoint> passStartedAt_;
};

}  // namespace kettle
