#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/process_identity.h"
#include "queue/queue_db.h"
#include "queue/queue_devices.h"
#include "queue/queue_overview.h"
#include "queue/queue_scheduler.h"
#include "queue/request_row.h"

namespace kettle {

/// The shared simulator queue as agents use it: ask for a simulator, check in, wait, extend,
/// hand it back, withdraw, ask how things stand. A shell command, each MCP tool call and each
/// queue step of the daemon build one object from the configuration of the moment. Every
/// operation borrows its own
/// database connection from the store, so several threads and processes may work on one store
/// at once; each state change is one transaction. Each operation returns the agent's view of
/// its request as a JSON map and throws UserError with the message to show.
class AgentQueue {
  public:
    using ClockFunction = QueueScheduler::ClockFunction;
    using SleepFunction = std::function<void(double seconds)>;

    /// Creates the directory holding `dbPath` and the schema when missing. A null clock means
    /// the wall clock. Throws UserError.
    AgentQueue(const std::string& dbPath, std::shared_ptr<QueueDevices> devices,
               ClockFunction clock, int64_t cap, int64_t minFree);

    /// The same over a store made already.
    AgentQueue(QueueStore store, std::shared_ptr<QueueDevices> devices, ClockFunction clock,
               int64_t cap, int64_t minFree);

    /// The queue every command uses: the store in `home()`, the simctl devices, the wall clock,
    /// and `queueCap` and `memoryFloorPercent` from the configuration read now. `requester` is
    /// the agent's process that asks for turns through it, named in each lease it writes.
    static AgentQueue configured(std::optional<ProcessIdentity> requester = std::nullopt);
    /// The same over `store`, the store of `home()` that a long-lived process keeps.
    static AgentQueue configured(QueueStore store,
                                 std::optional<ProcessIdentity> requester = std::nullopt);
    /// HARBOR_HOME (a leading "~" expanded), else ~/.config/harbor.
    static std::filesystem::path home();

    nlohmann::json request(const std::string& agent, double minutes,
                           const std::vector<std::string>& device, const std::string& purpose,
                           bool boot);
    nlohmann::json check(const std::string& requestID, bool stillNeeded, bool boot);
    nlohmann::json wait(const std::string& requestID, double maxWait, bool boot);
    nlohmann::json cancel(const std::string& requestID);
    nlohmann::json extend(const std::string& leaseID, double minutes);
    nlohmann::json release(const std::string& leaseID, bool keepApps);
    nlohmann::json status(const std::string& requestID);

    /// Turns an offered simulator into a granted turn: writes the lease, then boots.
    void claim(const std::string& requestID, bool boot);
    /// The agent's view of one request row at `now`.
    nlohmann::json view(QueueDB& db, const RequestRow& row, double now,
                        const std::optional<std::string>& note = std::nullopt);
    /// The row with this id; throws "unknown request_id ‹id›".
    static RequestRow get(QueueDB& db, const std::string& requestID);

    QueueScheduler& scheduler() { return scheduler_; }
    QueueOverview overview() { return QueueOverview(scheduler_); }
    /// `wait` measures its deadline on `wallClock` and sleeps with `sleep`; tests replace both.
    void setWaitClock(ClockFunction wallClock, SleepFunction sleep);

  private:
    QueueScheduler scheduler_;
    ClockFunction wallClock_;
    SleepFunction sleep_;

    /// What claiming an offer did, for the work after its transaction.
    struct Claim {
        std::optional<std::string> grantedUDID;  ///< the simulator of the granted turn
        bool requeued = false;                   ///< the lease was held outside the queue
    };

    QueueLimits& limits() { return scheduler_.limits(); }
    QueueDevices& devices() { return scheduler_.devices(); }
    QueueConnectionPool::Loan connect() const { return scheduler_.store().connect(); }
    template <class Body>
    auto transaction(Body&& body) const {
        return scheduler_.store().transaction(std::forward<Body>(body));
    }
    /// One round of a waiting agent: a step, its check-in and the claim of an offer, in one
    /// transaction.
    nlohmann::json checkRound(const std::string& requestID, bool boot);
    /// In the caller's transaction: grants the offered `row` once its lease is written, or
    /// puts it back in line when someone outside the queue holds the simulator.
    Claim claimOffer(QueueDB& db, const RequestRow& row, bool boot, double now);
    /// After the claim's transaction: boots the granted simulator when asked to.
    void afterClaim(const std::string& requestID, const Claim& claimed, bool boot);
    /// The step that follows work which freed simulators may have offered one to this request
    /// after its own claim was decided: it is claimed now.
    void claimFreed(const std::string& requestID, const QueueScheduler::Work& work,
                    const Claim& claimed, bool boot);
    /// The view of the request now, with the incidents that hit its turn and were not handed
    /// to it before.
    nlohmann::json freshView(const std::string& requestID,
                             const std::optional<std::string>& note = std::nullopt);
    /// Adds to `map` the key `incident`: what took the simulator from under `row`'s turn, in
    /// plain words, when something did that it was not told yet.
    void handIncidents(nlohmann::json& map, const RequestRow& row);
    nlohmann::json withIncidents(nlohmann::json map, const std::string& requestID);
};

}  // namespace kettle
