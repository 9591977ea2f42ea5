#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/process_identity.h"
#include "queue/queue_devices.h"

namespace kettle {

/// The real simulator side of the queue: `xcrun simctl`, `memory_pressure`, the pool file and
/// the lease directories in the queue's home.
class SimctlQueueDevices : public QueueDevices {
  public:
    /// Owners of the leases the queue writes begin with this; other leases belong to tools
    /// outside the queue.
    static constexpr std::string_view ownerPrefix = "mcp:";

    /// `home` is the queue's home directory (pool.json, leases/). `requester` is the agent's
    /// process that asks for turns through this object; each lease it writes names it as the
    /// holder, so that the build gate can tell the holder's own builds from others'.
    explicit SimctlQueueDevices(std::filesystem::path home,
                                std::optional<ProcessIdentity> requester = std::nullopt);

    QueueSnapshot snapshot() override;
    std::vector<PoolDevice> pool() override;
    std::optional<std::string> boot(const std::string& udid) override;
    std::vector<std::string> release(const std::string& udid, bool keepApps,
                                     const StillOurs& stillOurs) override;
    bool writeLease(const std::string& udid, const std::string& agent,
                    const std::string& requestID) override;
    void dropLease(const std::string& udid, const std::string& requestID) override;
    std::optional<std::string> leaseRequest(const std::string& udid) override;
    std::optional<PoolWarm> warm() override;
    WarmRelease releaseWarm(const std::string& udid, bool keepApps,
                            const StillOurs& stillOurs) override;
    void takeWarm(const std::string& udid) override;
    void tendWarm(const std::string& udid, WarmAction action, const StillOurs& stillFree) override;

    /// Creates the pool from a spec such as "iphone:5,ipad:2,iPhone Duo:1", adopting simulators
    /// of the same name and type, and writes pool.json, with `warm` when given. One map per
    /// device: udid, name, created. Throws UserError, or the file system's error when pool.json
    /// cannot be written.
    std::vector<nlohmann::json> initPool(const std::string& spec, int64_t cap,
                                         const std::optional<PoolWarm>& warm = std::nullopt);

    /// Every listed simulator's state by UDID.
    static std::map<std::string, std::string> deviceStates();
    /// The same from a `simctl list devices -j` answer already read.
    static std::map<std::string, std::string> statesIn(const nlohmann::json& list);
    /// One simulator's state; the empty text when simctl does not list it.
    static std::string stateOf(const std::string& udid);
    /// The host's free-memory percentage from `memory_pressure -Q`, when it gives one.
    static std::optional<int64_t> freePercent();
    /// The number in memory_pressure's "free percentage: NN%" line; nothing when there is none
    /// or it does not fit in 64 bits.
    static std::optional<int64_t> parseFreePercent(const std::string& output);
    /// The lease file of a simulator, when it is a JSON object.
    std::optional<nlohmann::json> readLease(const std::string& udid) const;
    /// Bundle identifiers of the user's apps installed in the simulator, sorted.
    static std::vector<std::string> userApps(const std::string& udid);
    /// Removes the simulator's wallpaper snapshot caches; the kilobytes freed.
    static int64_t clearSnapshots(const std::string& udid);

  private:
    /// Continues a warm simulator when parked, shuts it down while no turn holds it and forgets
    /// that it was warm.
    void retire(const std::string& udid, const StillOurs& stillFree);

    std::filesystem::path home_;
    std::optional<ProcessIdentity> requester_;
    std::filesystem::path leases() const { return home_ / "leases"; }
};

}  // namespace kettle
