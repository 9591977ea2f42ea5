#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "queue/boot_table.h"
#include "queue/queue_db.h"
#include "queue/queue_devices.h"
#include "queue/queue_limits.h"
#include "queue/queue_store.h"
#include "queue/request_row.h"
#include "sim/sim_incident.h"

namespace kettle {

/// The work that does not wait for an agent: drops requests that stopped checking in, offers
/// free simulators, ends turns that ran out while others wait and wipes reclaimed simulators.
/// It also answers where a waiting request stands (position, estimate).
class QueueScheduler {
  public:
    using ClockFunction = std::function<double()>;
    using UDIDAndRequest = std::pair<std::string, std::string>;

    /// What one step leaves to do outside its transaction.
    struct Work {
        std::vector<UDIDAndRequest> reclaims;  ///< turns to wipe and end, in the order found
        std::vector<UDIDAndRequest> drops;     ///< leases to remove
        /// simulators the queue booted for turns that are over, left booted: to wipe and shut
        std::vector<BootTable::BootRecord> leftBooted;
        /// simulators taken from under a turn, to record for the agents before the wipes
        std::vector<SimIncident> incidents;
        /// warm simulators to park, wake, shut down or repair (a pool that keeps them warm)
        std::vector<std::pair<std::string, QueueDevices::WarmAction>> warm;

        bool operator==(const Work&) const = default;
        /// Whether settling it frees simulators that a further step may offer.
        bool freesSimulators() const { return !reclaims.empty() || !leftBooted.empty(); }
        void append(Work&& later);
    };

    /// The simulators' picture a step works from: the cached one, or one taken now that the
    /// step's own transaction saves for other processes.
    struct Picture {
        QueueSnapshot snapshot;
        std::optional<double> unsavedSince;  ///< when taken, for a picture not yet cached
    };

    /// A null clock means the wall clock (seconds since 1970).
    QueueScheduler(QueueStore store, std::shared_ptr<QueueDevices> devices, ClockFunction clock,
                   QueueLimits limits);

    /// One step: bookkeeping in one transaction, then the device work, then offers of wiped
    /// simulators.
    void tick();
    /// The bookkeeping of one step; the caller holds the transaction.
    Work tick(QueueDB& db, const QueueSnapshot& snapshot);
    /// The same from `picture`, which it caches when it was taken afresh.
    Work tick(QueueDB& db, const Picture& picture);
    /// The device work of steps whose transaction has committed, then, when it freed
    /// simulators, one more step to offer them. Never throws.
    void finish(const Work& work) noexcept;
    void offer(QueueDB& db, const QueueSnapshot& snapshot, const std::vector<PoolDevice>& pool,
               double now);
    /// The device work of a step, outside any transaction; never throws.
    void settle(const Work& work) noexcept;
    /// A wipe's StillOurs: runs `check` at the moment of asking; a failure to ask counts as no
    /// (the wipe stops, and a later step finishes it).
    QueueDevices::StillOurs wipeGuard(std::function<bool(QueueDB&, double now)> check) const;
    /// The simulators' picture, reused across processes for `snapshotTTL` seconds.
    QueueSnapshot snapshot();
    /// The cached picture, or a new one for the caller to save (see Picture).
    Picture picture();
    std::vector<PoolDevice> freeDevices(const std::vector<PoolDevice>& pool, QueueDB& db,
                                        const QueueSnapshot& snapshot);
    /// Whether the turn on `udid` that ends now should end with a wipe that keeps the
    /// simulator booted: the pool keeps simulators warm, and an agent waits for this one or
    /// there is room to park it. Never throws: when in doubt, no.
    bool wantsWarm(const std::string& udid) noexcept;
    /// Wipes the simulator of a turn that ends, warm when `wantsWarm`.
    std::vector<std::string> wipe(const std::string& udid, bool keepApps,
                                  const QueueDevices::StillOurs& stillOurs);
    /// Whether the snapshot shows `udid` as a warm simulator free to offer (ready or parked).
    static bool isWarmFree(const QueueSnapshot& snapshot, const std::string& udid);
    std::optional<double> estimate(QueueDB& db, const RequestRow& row, double now);
    int64_t position(QueueDB& db, const RequestRow& row);

    /// (check-after, time-to-live) in whole seconds for a wait estimate.
    static std::pair<int64_t, int64_t> recommend(std::optional<double> estimate);
    static bool serves(const PoolDevice& device, const std::vector<std::string>& kinds);
    /// "?" when absent, "30" for a whole number, else the shortest text that reads back ("2.5").
    static std::string fmt(std::optional<double> value);

    /// Seconds since 1970 on the queue's clock; every "now" is one call.
    double now() const { return clock_(); }
    const QueueStore& store() const { return store_; }
    /// The folder of the store, where incidents.json lives.
    std::filesystem::path home() const;
    QueueDevices& devices() const { return *devices_; }
    QueueLimits& limits() { return limits_; }
    const QueueLimits& limits() const { return limits_; }

  private:
    /// The bookkeeping of one step in its own transaction.
    Work step();
    /// In the step's transaction, after its offers: what to do with each warm simulator.
    void tendWarm(QueueDB& db, const QueueSnapshot& snapshot, const std::vector<PoolDevice>& pool,
                  Work& work);

    QueueStore store_;
    std::shared_ptr<QueueDevices> devices_;
    ClockFunction clock_;
    QueueLimits limits_;
};

}  // namespace kettle
