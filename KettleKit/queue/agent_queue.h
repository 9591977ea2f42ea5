#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "queue/queue_db.h"
#include "queue/queue_devices.h"

namespace kettle {

/// The shared simulator queue. A new object is built for every command, MCP tool call and
/// daemon step; what lasts between them is only the database at `dbPath` and the queue's home.
/// Every operation opens its own database connections, so several objects (threads, processes)
/// may work on one database at once. Agent-facing operations return the agent's view of its
/// request as a JSON map and throw QueueError with the message to show.
class AgentQueue {
  public:
    using ClockFunction = std::function<double()>;
    using UDIDAndRequest = std::pair<std::string, std::string>;

    /// What one scheduler step leaves to do outside its transaction.
    struct Work {
        std::vector<UDIDAndRequest> reclaims;  ///< turns to wipe and end, in the order found
        std::vector<UDIDAndRequest> drops;     ///< leases to remove

        bool operator==(const Work&) const = default;
    };

    /// The overview as typed records (JSON keys are the field names).
    struct Overview {
        struct Device {
            std::string udid, name, type, state;
            std::optional<std::string> holder, holderStatus;
            std::optional<int64_t> remainingSeconds;
            bool operator==(const Device&) const = default;
        };
        struct Waiting {
            std::string agent;
            std::vector<std::string> device;
            double minutes = 0;
            int64_t position = 0;
            int64_t waitedSeconds = 0;
            std::optional<int64_t> estimatedWaitSeconds;
            bool operator==(const Waiting&) const = default;
        };
        int64_t cap = 0;
        int64_t booted = 0;
        std::vector<Device> devices;
        std::vector<Waiting> queue;
        bool operator==(const Overview&) const = default;
    };

    std::string dbPath;
    std::shared_ptr<QueueDevices> devices;
    ClockFunction clock;  ///< seconds since 1970; every "now" is one call
    int64_t cap;          ///< most simulators booted before the queue stops offering
    int64_t minFree;      ///< free-memory percentage below which the queue stops offering
    int64_t maxQueue = 32;
    double claimTTL = 120;     ///< seconds an offered simulator waits for its agent's confirmation
    double snapshotTTL = 3;    ///< seconds a simulator snapshot is reused
    double overtimeMax = 900;  ///< seconds a turn may run over while nobody waits for it
    double maxMinutes = 240;
    /// `wait` measures its deadline on this clock and sleeps with `sleep`; tests replace both.
    ClockFunction wallClock;
    std::function<void(double seconds)> sleep;

    /// Creates the directory holding `dbPath` and the schema when missing. A null clock means
    /// the wall clock. Throws QueueError (database) or std::filesystem::filesystem_error.
    AgentQueue(std::string dbPath, std::shared_ptr<QueueDevices> devices, ClockFunction clock,
               int64_t cap, int64_t minFree);

    /// The queue every command uses: `queue.db` in `home()`, the simctl devices, the wall clock,
    /// and `queueCap` and `memoryFloorPercent` from the configuration read now.
    static AgentQueue configured();
    /// HARBOR_HOME (a leading "~" expanded), else ~/.config/harbor.
    static std::filesystem::path home();

    // Agent operations.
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
    nlohmann::json view(QueueDB& db, const QueueRow& row, double now,
                        const std::optional<std::string>& note = std::nullopt);
    /// The row with this id; throws "unknown request_id ‹id›".
    static QueueRow get(QueueDB& db, const std::string& requestID);

    // The scheduler.
    /// One step: bookkeeping in one transaction, then the device work, then offers of wiped
    /// simulators.
    void tick();
    /// The bookkeeping of one step; the caller holds the transaction.
    Work tick(QueueDB& db, const QueueSnapshot& snapshot);
    void offer(QueueDB& db, const QueueSnapshot& snapshot, const std::vector<PoolDevice>& pool,
               double now);
    /// The device work of a step, outside any transaction; never throws.
    void settle(const Work& work) noexcept;
    /// The simulators' picture, reused across processes for `snapshotTTL` seconds.
    QueueSnapshot snapshot();
    std::vector<PoolDevice> freeDevices(const std::vector<PoolDevice>& pool, QueueDB& db,
                                        const QueueSnapshot& snapshot);
    std::optional<double> estimate(QueueDB& db, const QueueRow& row, double now);
    int64_t position(QueueDB& db, const QueueRow& row);
    /// (check-after, time-to-live) in whole seconds for a wait estimate.
    static std::pair<int64_t, int64_t> recommend(std::optional<double> estimate);
    static bool serves(const PoolDevice& device, const std::vector<std::string>& kinds);
    static std::vector<std::string> kinds(const QueueRow& row);
    /// "?" when absent, "30" for a whole number, else the shortest text that reads back ("2.5").
    static std::string fmt(std::optional<double> value);

    // The overview.
    nlohmann::json overview(bool runTick);
    Overview typedOverview(bool runTick);

  private:
    void checkIn(const std::string& requestID);
    nlohmann::json checkRound(const std::string& requestID, bool boot);
    nlohmann::json freshView(const std::string& requestID,
                             const std::optional<std::string>& note = std::nullopt);
    void clearSnapshotCache() noexcept;
};

void to_json(nlohmann::json& json, const AgentQueue::Overview::Device& device);
void to_json(nlohmann::json& json, const AgentQueue::Overview::Waiting& waiting);
void to_json(nlohmann::json& json, const AgentQueue::Overview& overview);

}  // namespace kettle
