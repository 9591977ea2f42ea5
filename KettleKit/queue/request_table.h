#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "queue/queue_db.h"
#include "queue/request_row.h"
#include "queue/request_state.h"

/// The statements of the `requests` table: every read gives typed rows, every state change is
/// one named write. Each runs on the caller's connection, inside the caller's transaction.
namespace kettle::RequestTable {

// Reads.

/// The row with this id; throws UserError "unknown request_id ‹id›".
RequestRow get(QueueDB& db, const std::string& id);
/// The rows in any of `states`, in arrival order.
std::vector<RequestRow> inStates(QueueDB& db, std::initializer_list<RequestState> states);
/// The agent's live rows (queued, offered, granted, being reclaimed), in arrival order.
std::vector<RequestRow> liveOf(QueueDB& db, const std::string& agent);
int64_t countQueued(QueueDB& db);
/// The queued rows that arrived before the row `id`, in arrival order.
std::vector<RequestRow> queuedBefore(QueueDB& db, const std::string& id);
/// Offers whose confirmation deadline passed before `now`, in arrival order.
std::vector<RequestRow> unconfirmedOffers(QueueDB& db, double now);
/// Granted turns whose end passed before `now`, the earliest end first.
std::vector<RequestRow> runOutTurns(QueueDB& db, double now);
/// Wipes started before `before` and not finished, in arrival order.
std::vector<RequestRow> stuckWipes(QueueDB& db, double before);
/// Whether an offered, granted or reclaiming row names `udid`.
bool isHeld(QueueDB& db, const std::string& udid);

// Writes.

struct NewRequest {
    std::string id;
    std::string agent;
    std::vector<std::string> kinds;
    std::string purpose;
    double minutes = 0;
    double now = 0;
    double checkInBy = 0;
};
void insertQueued(QueueDB& db, const NewRequest& request);
void setCheckInDeadline(QueueDB& db, const std::string& id, double checkInBy);
/// The agent called in at `now`; a queued request also gets a new check-in deadline.
void checkIn(QueueDB& db, const std::string& id, double now, std::optional<double> checkInBy);
/// Offers `udid` to a queued request until `claimBy`.
void allocate(QueueDB& db, const std::string& id, const std::string& udid, double now,
              double claimBy);
void grant(QueueDB& db, const std::string& id, double now, double leaseEnd);
/// Back in line, place unchanged, without its offered simulator.
void requeue(QueueDB& db, const std::string& id, double checkInBy);
void extendLease(QueueDB& db, const std::string& id, double leaseEnd, double minutes, double now);
/// Ends a request that is in one of `from` in the final state `to`, with the reason shown to
/// the agent.
void finish(QueueDB& db, const std::string& id, std::initializer_list<RequestState> from,
            RequestState to, double now, const std::string& reason);
/// Expires every queued request whose check-in deadline passed before `now`.
void expireUncheckedIn(QueueDB& db, double now, const std::string& reason);
void startReclaim(QueueDB& db, const std::string& id, double now, const std::string& reason,
                  const std::optional<std::string>& nextAgent);
void restartReclaim(QueueDB& db, const std::string& id, double now);
/// The agent hands its granted turn back: the row is marked `reclaiming` with the reason
/// `releasedReason` before the wipe, so that no step reclaims and hands on the simulator while
/// the release still wipes it, and a release killed half-way is finished as a stuck wipe.
/// False when the row was no longer granted.
bool startRelease(QueueDB& db, const std::string& id, double now);
/// The wipe of `id` on `udid` may go on: the row is still being reclaimed. A mark older than
/// kWipeMarkRenewSeconds is renewed at `now`, so that no other step starts the wipe again
/// meanwhile. Needs no transaction of the caller's.
bool stillWiping(QueueDB& db, const std::string& id, const std::string& udid, double now);
/// A reclaimed turn whose wipe finished: `ended`, or `released` when the agent released it.
void endReclaim(QueueDB& db, const std::string& id, double now);

/// The reason a released turn carries while it is wiped and once it is over.
inline constexpr const char* releasedReason = "released by the agent";

}  // namespace kettle::RequestTable
