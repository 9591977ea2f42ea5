#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "queue/pool_device.h"
#include "queue/queue_snapshot.h"

namespace kettle {

/// Everything the queue needs from the simulator side. The bookkeeping never touches a
/// simulator itself, so it can run against a fake. No operation throws: failures show as empty
/// results, false or a message.
class QueueDevices {
  public:
    /// Asked before each destructive step of a wipe: whether the simulator is still held for
    /// the turn being wiped. A wipe that hears no stops there, so a late wipe never touches
    /// the simulator of the turn after it.
    using StillOurs = std::function<bool()>;

    virtual ~QueueDevices() = default;

    virtual QueueSnapshot snapshot() = 0;
    virtual std::vector<PoolDevice> pool() = 0;
    /// Nothing when the simulator is up, otherwise why not.
    virtual std::optional<std::string> boot(const std::string& udid) = 0;
    /// Wipes the simulator for the next agent (a booting one once it is up); the steps done,
    /// for the agent to read.
    virtual std::vector<std::string> release(const std::string& udid, bool keepApps,
                                             const StillOurs& stillOurs) = 0;
    /// Whether the lease is now held by `requestID`.
    virtual bool writeLease(const std::string& udid, const std::string& agent,
                            const std::string& requestID) = 0;
    /// Removes the lease only when `requestID` holds it.
    virtual void dropLease(const std::string& udid, const std::string& requestID) = 0;
    /// The request named by the queue's own lease on the simulator; nothing when there is no
    /// lease, or it belongs to a tool outside the queue.
    virtual std::optional<std::string> leaseRequest(const std::string& udid) = 0;
};

}  // namespace kettle
