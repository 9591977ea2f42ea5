#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "queue/pool_device.h"
#include "queue/pool_warm.h"
#include "queue/queue_snapshot.h"

namespace kettle {

/// Everything the queue needs from the simulator side. The bookkeeping never touches a
/// simulator itself, so it can run against a fake. No operation throws: failures show as empty
/// results, false or a message.
class QueueDevices {
  public:
    /// What a step does to a warm simulator (one wiped and kept booted) that no turn holds, or
    /// to one a turn holds that is still marked warm.
    enum class WarmAction {
        park,    ///< stop its processes until a grant continues them
        wake,    ///< a turn holds it: continue it and forget that it was warm
        retire,  ///< continue it, shut it down and forget it (no room, or no longer wanted)
        repair,  ///< a change of it was cut short: finish it, or shut the simulator down
    };

    /// What `releaseWarm` did.
    struct WarmRelease {
        std::vector<std::string> steps;
        bool keptBooted = false;  ///< wiped and kept booted; otherwise shut down (or stopped)
    };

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

    // Keeping simulators warm between turns. The defaults are a pool that keeps none.

    /// The pool's `warm` settings; nothing when it has none.
    virtual std::optional<PoolWarm> warm() { return std::nullopt; }
    /// Wipes the simulator for the next agent and keeps it booted, or, when a step fails or a
    /// warm wipe of it was cut short before, finishes the wipe with a shutdown as `release`.
    virtual WarmRelease releaseWarm(const std::string& udid, bool keepApps,
                                    const StillOurs& stillOurs) {
        return {release(udid, keepApps, stillOurs), false};
    }
    /// The warm simulator of a turn just granted: continued when parked, and no longer warm.
    virtual void takeWarm(const std::string&) {}
    /// A step's care of a warm simulator; `stillFree` is asked before a park or a shutdown,
    /// which only a simulator no turn holds may get.
    virtual void tendWarm(const std::string&, WarmAction, const StillOurs&) {}
};

}  // namespace kettle
