#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/process_identity.h"
#include "queue/pool_device.h"

namespace kettle {

/// Who holds a pool simulator right now, as its lease and the queue's row tell.
struct SimulatorHold {
    PoolDevice device;
    /// The agent's name for a lease the queue wrote; the lease's owner as written for one a
    /// tool outside the queue wrote; "unknown" when the lease names nobody.
    std::string agent;
    bool byQueue = false;  ///< the queue wrote the lease
    /// The agent's process that asked for the turn, when the lease names it.
    std::optional<ProcessIdentity> holder;
    /// When the turn ends, seconds since 1970; nothing when the queue has no such turn.
    std::optional<double> until;
};

/// The hold on `device` in the queue whose home is `home`; nothing when nobody holds it. Reads
/// the lease and, for the end of a turn, the queue's database; never creates either.
std::optional<SimulatorHold> holdOn(const std::filesystem::path& home, const PoolDevice& device);

}  // namespace kettle
