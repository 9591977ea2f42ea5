/*
 * Tracks a row in `boots` from the moment a boot is asked for until the left-over simulator has
 * been dealt with. `record` writes the row, `ofFinishedTurns` finds those whose request has left
 * the live states, `startWipe` and `stillWiping` keep its time mark fresh, and `forget` deletes
 * it. Updates and deletes match on both udid and request_id, so a caller holding an old BootRecord
 * changes nothing once the row names another request.
 */
#include "queue/boot_table.h"

#include "queue/queue_limits.h"
#include "queue/request_state.h"

namespace kettle::BootTable {

namespace {

using enum RequestState;

const std::string& liveStates() {
    static const auto states = stateIs({queued, allocated, granted, reclaiming});
    return states;
}

}  // namespace

void record(QueueDB& db, const std::string& udid, const std::string& requestID, double now) {
    db.rows("INSERT OR REPLACE INTO boots (udid, request_id, asked_at) VALUES (?, ?, ?)",
            {udid, requestID, now});
}

std::vector<BootRecord> ofFinishedTurns(QueueDB& db) {
    static const auto sql =
        "SELECT udid, request_id, wipe_started FROM boots WHERE NOT EXISTS "
        "(SELECT 1 FROM requests WHERE requests.id = boots.request_id AND " +
        liveStates() + ") ORDER BY udid";
    std::vector<BootRecord> records;
    db.each(sql, {}, [&](const QueueStatement& row) {
        records.push_back({.udid = row.text(0).value_or(""),
                           .requestID = row.text(1).value_or(""),
                           .wipeStarted = row.number(2)});
    });
    return records;
}

void startWipe(QueueDB& db, const BootRecord& boot, double now) {
    db.rows("UPDATE boots SET wipe_started = ? WHERE udid = ? AND request_id = ?",
            {now, boot.udid, boot.requestID});
}

bool stillWiping(QueueDB& db, const BootRecord& boot, double now) {
    // Matches by simulator, not by the boot's own request, because a different request may hold it
    // now. `queued` is left out, unlike in `liveStates`: a waiting request does not stop the wipe.
    static const auto unheld =
        "NOT EXISTS (SELECT 1 FROM requests WHERE requests.udid = "
        "boots.udid AND " +
        stateIs({allocated, granted, reclaiming}) + ")";
    static const auto check =
        "SELECT wipe_started FROM boots WHERE udid = ? AND request_id = ? AND " + unheld;
    static const auto renew =
        "UPDATE boots SET wipe_started = ? WHERE udid = ? AND request_id = "
        "? AND " +
        unheld + " RETURNING udid";
    // The outer optional says whether a row matched, the inner one whether its mark holds a
    // number.
    std::optional<std::optional<double>> mark;
    db.each(check, {boot.udid, boot.requestID},
            [&](const QueueStatement& row) { mark = row.number(0); });
    if (!mark) return false;
    if (mark->value_or(0) >= now - kWipeMarkRenewSeconds) return true;
    // The condition is repeated in the UPDATE because a request may have taken the simulator since
    // the check; no returned row then means stop.
    return !db.rows(renew, {now, boot.udid, boot.requestID}).empty();
}

void forget(QueueDB& db, const BootRecord& boot) {
    db.rows("DELETE FROM boots WHERE udid = ? AND request_id = ?", {boot.udid, boot.requestID});
}

}  // namespace kettle::BootTable
