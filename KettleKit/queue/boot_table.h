#pragma once
#include <optional>
#include <string>
#include <vector>

#include "queue/queue_db.h"

/// The statements of the `boots` table: which request last had the queue boot each simulator.
/// A simulator the queue booted for a turn that is over, and that nobody shut down (the boot
/// finished after the turn was released, and the process that booted it died), is the queue's
/// to wipe and hand on; a simulator somebody booted by hand has no record and is left alone.
/// Each statement runs on the caller's connection, inside the caller's transaction.
namespace kettle::BootTable {

struct BootRecord {
    std::string udid;
    std::string requestID;
    std::optional<double> wipeStarted;  ///< when a wipe of the left-over simulator began

    bool operator==(const BootRecord&) const = default;
};

/// The queue is about to boot `udid` for the granted request `requestID`.
void record(QueueDB& db, const std::string& udid, const std::string& requestID, double now);
/// The records whose request is over (finished, or no longer in the table).
std::vector<BootRecord> ofFinishedTurns(QueueDB& db);
/// A wipe of the left-over simulator begins at `now`.
void startWipe(QueueDB& db, const BootRecord& boot, double now);
/// The wipe of the left-over simulator may go on: the record is unchanged and no request holds
/// the simulator. Renews the wipe's mark at `now` when it is older than kWipeMarkRenewSeconds.
/// Needs no transaction of the caller's.
bool stillWiping(QueueDB& db, const BootRecord& boot, double now);
/// Forgets the record when it still names `boot`'s request.
void forget(QueueDB& db, const BootRecord& boot);

}  // namespace kettle::BootTable
