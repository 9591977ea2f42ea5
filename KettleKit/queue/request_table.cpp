/*
 * Holds the SQL that reads requests and moves them through their states. A request is inserted as
 * queued, then allocated, granted, reclaimed and ended; an offer can also go back to the queue,
 * and `finish` closes a request directly. Many updates name the state they start from, so a late
 * or repeated call changes no row. Nothing here opens a transaction: steps that belong together
 * need one from the caller. Insertion order, by rowid, is the queue's order.
 */
#include "queue/request_table.h"

#include "queue/queue_limits.h"

#include <nlohmann/json.hpp>

#include "base/user_error.h"

namespace kettle::RequestTable {

namespace {

using enum RequestState;

// The condition goes in as it stands and may carry its own ORDER BY; values belong in `?`
// parameters.
std::string selectWhere(const std::string& condition) {
    return std::string("SELECT ") + RequestRow::columns + " FROM requests WHERE " + condition;
}

int64_t count(QueueDB& db, const std::string& sql) {
    int64_t result = 0;
    db.each(sql, {}, [&](const QueueStatement& row) {
        result = static_cast<int64_t>(row.number(0).value_or(0));
    });
    return result;
}

}  // namespace

// The id is the primary key, so there is one row or none, and none is an error for the caller to
// handle.
RequestRow get(QueueDB& db, const std::string& id) {
    static const auto sql = selectWhere("id = ?");
    auto rows = RequestRow::select(db, sql, {id});
    if (rows.empty()) throw UserError("unknown request_id " + id);
    return std::move(rows.front());
}

// Built on each call because the states vary; the queries with fixed text keep theirs in a static.
std::vector<RequestRow> inStates(QueueDB& db, std::initializer_list<RequestState> states) {
    return RequestRow::select(db, selectWhere(stateIs(states) + " ORDER BY rowid"));
}

std::vector<RequestRow> liveOf(QueueDB& db, const std::string& agent) {
    static const auto sql = selectWhere(
        "agent = ? AND " + stateIs({queued, allocated, granted, reclaiming}) + " ORDER BY rowid");
    return RequestRow::select(db, sql, {agent});
}

int64_t countQueued(QueueDB& db) {
    static const auto sql = "SELECT COUNT(*) AS n FROM requests WHERE " + stateIs({queued});
    return count(db, sql);
}

// With queued rowids 3, 5 and 8, asking for the request at 8 gives 3 and 5. An unknown id makes
// the subquery NULL, which matches no row.
std::vector<RequestRow> queuedBefore(QueueDB& db, const std::string& id) {
    static const auto sql =
        selectWhere(stateIs({queued}) +
                    " AND rowid < (SELECT rowid FROM requests WHERE id = ?) ORDER BY rowid");
    return RequestRow::select(db, sql, {id});
}

std::vector<RequestRow> unconfirmedOffers(QueueDB& db, double now) {
    static const auto sql =
        selectWhere(stateIs({allocated}) + " AND expires_at < ? ORDER BY rowid");
    return RequestRow::select(db, sql, {now});
}

// The turn that ran out first comes first, unlike the other lists, which follow the queue's order.
std::vector<RequestRow> runOutTurns(QueueDB& db, double now) {
    static const auto sql =
        selectWhere(stateIs({granted}) + " AND lease_expires_at < ? ORDER BY lease_expires_at");
    return RequestRow::select(db, sql, {now});
}

// `before` is a cut-off, not the current time: with 1000, a wipe last marked at 990 is returned
// and one at 1000 is not. A running wipe stays off the list by renewing its mark through
// `stillWiping`.
std::vector<RequestRow> stuckWipes(QueueDB& db, double before) {
    static const auto sql =
        selectWhere(stateIs({reclaiming}) + " AND reclaim_started < ? ORDER BY rowid");
    return RequestRow::select(db, sql, {before});
}

// Tests the same three states as the `one_holder_per_device` index, so a simulator held here
// cannot be allocated to another request.
bool isHeld(QueueDB& db, const std::string& udid) {
    static const auto sql = "SELECT COUNT(*) AS n FROM requests WHERE udid = ? AND " +
                            stateIs({allocated, granted, reclaiming});
    bool held = false;
    db.each(sql, {udid}, [&](const QueueStatement& row) { held = row.number(0).value_or(0) > 0; });
    return held;
}

// The kinds are stored as a JSON list, the form `RequestRow::decodeKinds` reads back. An agent
// that already has a live request fails the unique index.
void insertQueued(QueueDB& db, const NewRequest& request) {
    static const auto sql =
        "INSERT INTO requests (id, agent, kinds, purpose, minutes, state, created, last_seen, "
        "expires_at) VALUES (?, ?, ?, ?, ?, '" +
        std::string(text(queued)) + "', ?, ?, ?)";
    db.rows(sql, {request.id, request.agent, nlohmann::json(request.kinds).dump(), request.purpose,
                  request.minutes, request.now, request.now, request.checkInBy});
}

void setCheckInDeadline(QueueDB& db, const std::string& id, double checkInBy) {
    db.rows("UPDATE requests SET expires_at = ? WHERE id = ?", {checkInBy, id});
}

// Without a new deadline `expires_at` is left alone, so a granted turn, where it is NULL, does not
// gain one.
void checkIn(QueueDB& db, const std::string& id, double now, std::optional<double> checkInBy) {
    if (checkInBy) {
        db.rows("UPDATE requests SET last_seen = ?, expires_at = ? WHERE id = ?",
                {now, *checkInBy, id});
    } else {
        db.rows("UPDATE requests SET last_seen = ? WHERE id = ?", {now, id});
    }
}

// From here `expires_at` is the deadline for confirming the offer, no longer the one for checking
// in. A request that has left the queue is not touched, and the caller is not told.
void allocate(QueueDB& db, const std::string& id, const std::string& udid, double now,
              double claimBy) {
    static const auto sql = "UPDATE requests SET " + stateIs({allocated}) +
                            ", udid = ?, allocated_at = ?, expires_at = ? WHERE id = ? AND " +
                            stateIs({queued});
    db.rows(sql, {udid, now, claimBy, id});
}

// Clearing `expires_at` ends the offer's deadline; `lease_expires_at` governs the turn from now
// on. The state is not checked, so the caller must know that the offer still stands.
void grant(QueueDB& db, const std::string& id, double now, double leaseEnd) {
    static const auto sql =
        "UPDATE requests SET " + stateIs({granted}) +
        ", granted_at = ?, lease_expires_at = ?, expires_at = NULL WHERE id = ?";
    db.rows(sql, {now, leaseEnd, id});
}

// The row keeps its rowid, and with it its old place in the queue. The current state is not
// checked here either.
void requeue(QueueDB& db, const std::string& id, double checkInBy) {
    static const auto sql = "UPDATE requests SET " + stateIs({queued}) +
                            ", udid = NULL, allocated_at = NULL, expires_at = ? WHERE id = ?";
    db.rows(sql, {checkInBy, id});
}

// The end of the lease is replaced but the minutes are added: 30 extended by 10 becomes 40. The
// caller works out `leaseEnd`.
void extendLease(QueueDB& db, const std::string& id, double leaseEnd, double minutes, double now) {
    db.rows(
        "UPDATE requests SET lease_expires_at = ?, minutes = minutes + ?, last_seen = ? "
        "WHERE id = ?",
        {leaseEnd, minutes, now, id});
}

void finish(QueueDB& db, const std::string& id, std::initializer_list<RequestState> from,
            RequestState to, double now, const std::string& reason) {
    db.rows("UPDATE requests SET " + stateIs({to}) +
                ", ended_at = ?, ended_reason = ? WHERE id = ? AND " + stateIs(from),
            {now, reason, id});
}

// Offers share the `expires_at` column, so the test for queued keeps them out; `unconfirmedOffers`
// finds those.
void expireUncheckedIn(QueueDB& db, double now, const std::string& reason) {
    static const auto sql = "UPDATE requests SET " + stateIs({expired}) +
                            ", ended_at = ?, ended_reason = ? WHERE " + stateIs({queued}) +
                            " AND expires_at < ?";
    db.rows(sql, {now, reason, now});
}

// The reason is stored now, but `ended_at` waits for `endReclaim`. The udid stays in the row,
// which keeps the simulator held during the wipe.
void startReclaim(QueueDB& db, const std::string& id, double now, const std::string& reason,
                  const std::optional<std::string>& nextAgent) {
    static const auto sql = "UPDATE requests SET " + stateIs({reclaiming}) +
                            ", reclaim_started = ?, ended_reason = ?, next_agent = ? WHERE id = ? "
                            "AND " +
                            stateIs({granted});
    db.rows(sql, {now, reason, nextAgent ? QueueValue(*nextAgent) : QueueValue(), id});
}

void restartReclaim(QueueDB& db, const std::string& id, double now) {
    static const auto sql =
        "UPDATE requests SET reclaim_started = ? WHERE id = ? AND " + stateIs({reclaiming});
    db.rows(sql, {now, id});
}

// RETURNING gives a row only when this call made the change, so of two callers releasing the same
// turn just one gets true. The stored reason is what later makes `endReclaim` choose released over
// ended.
bool startRelease(QueueDB& db, const std::string& id, double now) {
    static const auto sql = "UPDATE requests SET " + stateIs({reclaiming}) +
                            ", reclaim_started = ?, ended_reason = ?, next_agent = NULL "
                            "WHERE id = ? AND " +
                            stateIs({granted}) + " RETURNING id";
    return !db.rows(sql, {now, std::string(releasedReason), id}).empty();
}

bool stillWiping(QueueDB& db, const std::string& id, const std::string& udid, double now) {
    static const auto check =
        "SELECT reclaim_started FROM requests WHERE id = ? AND udid = ? AND " +
        stateIs({reclaiming});
    static const auto renew =
        "UPDATE requests SET reclaim_started = ? WHERE id = ? AND udid = ? AND " +
        stateIs({reclaiming}) + " RETURNING id";
    const auto rows = db.rows(check, {id, udid});
    if (rows.empty()) return false;
    // A recent enough mark answers without a write, which keeps frequent questions cheap.
    if (rows.front().d("reclaim_started").value_or(0) >= now - kWipeMarkRenewSeconds) return true;
    // The update repeats the whole condition, so if the row changed after the read, it matches
    // nothing and the answer is no.
    return !db.rows(renew, {now, id, udid}).empty();
}

// The final state follows from the reason stored at the start: `releasedReason` gives released,
// any other or a NULL one gives ended.
void endReclaim(QueueDB& db, const std::string& id, double now) {
    static const auto sql = "UPDATE requests SET state = CASE WHEN ended_reason = ? THEN '" +
                            std::string(text(released)) + "' ELSE '" + std::string(text(ended)) +
                            "' END, ended_at = ? WHERE id = ? AND " + stateIs({reclaiming});
    db.rows(sql, {std::string(releasedReason), now, id});
}

}  // namespace kettle::RequestTable
