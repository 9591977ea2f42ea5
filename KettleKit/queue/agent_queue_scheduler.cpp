/*
 * Decides which request gets which simulator and when a turn ends. A step takes a picture of the
 * devices, then in one transaction expires overdue rows, marks ended turns for reclaiming and
 * offers free simulators in order of arrival. It returns the device work still to do, and settle
 * carries that out after the transaction, because a wipe must not run inside it. A simulator
 * counts as held while its row is allocated, granted or reclaiming, so it becomes available only
 * once its wipe has been recorded. The wait estimate and the position are worked out from the same
 * rows without changing them.
 */
#include <algorithm>
#include <map>
#include <set>

#include "queue/agent_queue.h"

namespace kettle {

namespace {

constexpr double kStuckWipeSeconds = 300;  // a wipe not finished by then is retried
constexpr double kHandOverSeconds = 30;    // what the estimate counts to hand a simulator on

std::optional<PoolDevice> findDevice(const std::vector<PoolDevice>& pool, const std::string& udid) {
    for (const auto& device : pool) {
        if (device.udid == udid) return device;
    }
    return std::nullopt;
}

/// The held rows (offered, granted, being reclaimed) by UDID; a later row replaces an earlier.
std::map<std::string, QueueRow> heldByUDID(QueueDB& db) {
    std::map<std::string, QueueRow> held;
    for (auto& row :
         db.rows("SELECT * FROM requests WHERE state IN ('allocated', 'granted', 'reclaiming') "
                 "ORDER BY rowid")) {
        // The udid is copied out before the row is moved into the map. Rows without one are
        // skipped.
        if (auto udid = row.s("udid")) held[*udid] = std::move(row);
    }
    return held;
}

/// The queued rows that arrived before `row`, in arrival order.
std::vector<QueueRow> queuedAhead(QueueDB& db, const QueueRow& row) {
    // If the id has no row, the subquery is NULL, the comparison matches nothing and the list is
    // empty.
    return db.rows(
        "SELECT * FROM requests WHERE state = 'queued' AND "
        "rowid < (SELECT rowid FROM requests WHERE id = ?) ORDER BY rowid",
        {row.s("id").value_or("")});
}

// Takes in busy devices as well as free ones, because the estimate needs every device that could
// serve the request at some point.
std::vector<PoolDevice> candidates(const std::vector<PoolDevice>& pool,
                                   const std::vector<std::string>& kinds) {
    std::vector<PoolDevice> result;
    for (const auto& device : pool) {
        if (AgentQueue::serves(device, kinds)) result.push_back(device);
    }
    return result;
}

bool anyServes(const std::vector<PoolDevice>& devices, const std::vector<std::string>& kinds) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const PoolDevice& device) { return AgentQueue::serves(device, kinds); });
}

// Skips rows lacking either value, since settle needs the udid to reach the device and the id to
// update the row.
void addPair(std::vector<AgentQueue::UDIDAndRequest>& list, const QueueRow& row) {
    const auto udid = row.s("udid");
    const auto id = row.s("id");
    if (udid && id) list.emplace_back(*udid, *id);
}

}  // namespace

// Reads the held rows at the moment of the call, so the result goes stale as soon as a row changes
// state. That is why offer asks again instead of taking over tick's list.
std::vector<PoolDevice> AgentQueue::freeDevices(const std::vector<PoolDevice>& pool, QueueDB& db,
                                                const QueueSnapshot& snapshot) {
    std::set<std::string> held;
    for (const auto& row : db.rows(
             "SELECT udid FROM requests WHERE state IN ('allocated', 'granted', 'reclaiming')")) {
        if (auto udid = row.s("udid")) held.insert(*udid);
    }
    std::vector<PoolDevice> free;
    for (const auto& device : pool) {
        const auto state = snapshot.states.find(device.udid);
        // A booted simulator nobody here holds is in use by somebody else; one simctl does not
        // list cannot be handed out.
        if (held.contains(device.udid) || snapshot.cliLeases.contains(device.udid) ||
            state == snapshot.states.end() || state->second == "Booted") {
            continue;
        }
        free.push_back(device);
    }
    return free;
}

// Hands free simulators to queued requests, oldest first, until the boot cap is reached or none
// are left. Must run inside the caller's transaction, since it reads the free devices and then
// writes offers based on them.
void AgentQueue::offer(QueueDB& db, const QueueSnapshot& snapshot,
                       const std::vector<PoolDevice>& pool, double now) {
    auto free = freeDevices(pool, db, snapshot);
    // Offered and held simulators will be booted, so they count against the cap already.
    int64_t booted = snapshot.booted;
    for (const auto& row :
         db.rows("SELECT udid FROM requests WHERE state IN ('allocated', 'granted')")) {
        const auto state = snapshot.states.find(row.s("udid").value_or(""));
        // Only held simulators that are not yet booted are added, so none is counted twice. With 2
        // booted and one more offered but shut down, the count is 3, and a cap of 4 leaves room
        // for one offer.
        if (state == snapshot.states.end() || state->second != "Booted") ++booted;
    }
    // Without a reading the check is skipped; with a reading below the minimum no new offers are
    // made, while existing ones stand.
    if (snapshot.freePct && *snapshot.freePct < minFree) return;
    for (const auto& row :
         db.rows("SELECT id, kinds FROM requests WHERE state = 'queued' ORDER BY rowid")) {
        if (booted >= cap || free.empty()) return;
        const auto wanted = kinds(row);
        const auto device = std::find_if(free.begin(), free.end(),
                                         [&](const PoolDevice& d) { return serves(d, wanted); });
        if (device == free.end()) continue;  // later rows may want another kind
        db.rows(
            "UPDATE requests SET state = 'allocated', udid = ?, allocated_at = ?, expires_at = ? "
            "WHERE id = ? AND state = 'queued'",
            {device->udid, now, now + claimTTL, row.s("id").value_or("")});
        // Erasing invalidates the iterator, so the update that uses its udid has to come first.
        free.erase(device);
        ++booted;
    }
}

// The order matters: expired offers give their simulators back before free devices are counted,
// and offers come last so they can use what was given back. Device work is only collected in the
// result, for settle to do after the commit.
AgentQueue::Work AgentQueue::tick(QueueDB& db, const QueueSnapshot& snapshot) {
    const double now = clock();
    Work work;

    // The comparison is strict, so a row checked at exactly its deadline survives this step.
    db.rows(
        "UPDATE requests SET state = 'expired', ended_at = ?, ended_reason = ? "
        "WHERE state = 'queued' AND expires_at < ?",
        {now,
         std::string("no check-in before the request's TTL; ask again if you still need a "
                     "simulator"),
         now});

    // Selected before the update because the udids are needed to drop the leases afterwards.
    const auto unconfirmed = db.rows(
        "SELECT id, udid FROM requests WHERE state = 'allocated' AND expires_at < ? ORDER BY rowid",
        {now});
    const auto unconfirmedReason = "the offered simulator was not confirmed within " +
                                   fmt(std::trunc(claimTTL)) + "s; ask again";
    for (const auto& row : unconfirmed) {
        db.rows(
            "UPDATE requests SET state = 'expired', ended_at = ?, ended_reason = ? "
            "WHERE id = ? AND state = 'allocated'",
            {now, unconfirmedReason, row.s("id").value_or("")});
        addPair(work.drops, row);
    }

    // Requests that no free simulator can serve wait for one to come back.
    const auto pool = devices->pool();
    // A trial run that writes nothing: each queued request takes one matching free device from the
    // list, and those left over are the waiters. With two free simulators and three requests that
    // either could serve, the third is a waiter.
    auto free = freeDevices(pool, db, snapshot);
    std::vector<QueueRow> waiters;
    for (auto& row :
         db.rows("SELECT id, agent, kinds FROM requests WHERE state = 'queued' ORDER BY rowid")) {
        const auto wanted = kinds(row);
        const auto device = std::find_if(free.begin(), free.end(),
                                         [&](const PoolDevice& d) { return serves(d, wanted); });
        if (device != free.end())
            free.erase(device);
        else
            waiters.push_back(std::move(row));
    }

    // Ended turns, the earliest end first: handed on to a waiter, or ended by the overtime cap.
    for (const auto& row :
         db.rows("SELECT * FROM requests WHERE state = 'granted' AND lease_expires_at < ? "
                 "ORDER BY lease_expires_at",
                 {now})) {
        // A simulator no longer in the pool matches no waiter, so its turn can end only through
        // the overtime cap.
        const auto device = findDevice(pool, row.s("udid").value_or(""));
        auto waiter = waiters.end();
        if (device) {
            // Waiters are in order of arrival, so the first match is the one that has waited
            // longest among those this device can serve.
            waiter = std::find_if(waiters.begin(), waiters.end(),
                                  [&](const QueueRow& w) { return serves(*device, kinds(w)); });
        }
        const auto minutes = fmt(row.d("minutes"));
        std::string reason;
        std::optional<std::string> nextAgent;
        if (waiter != waiters.end()) {
            const auto who = waiter->s("agent").value_or("another agent");
            reason = "your " + minutes + " minutes ran out and " + who +
                     " was waiting; the simulator was wiped and handed on";
            nextAgent = who;
            waiters.erase(waiter);  // one reclaimed simulator per waiter
        } else if (now - row.d("lease_expires_at").value_or(now) > overtimeMax) {
            reason = "your " + minutes + " minutes ran out and the overtime cap of " +
                     fmt(std::trunc(overtimeMax)) + "s passed";
        } else {
            continue;  // overtime: nobody needs it yet
        }
        // next_agent is NULL when the overtime cap ended the turn, and view then leaves it out.
        db.rows(
            "UPDATE requests SET state = 'reclaiming', reclaim_started = ?, ended_reason = ?, "
            "next_agent = ? WHERE id = ? AND state = 'granted'",
            {now, reason, nextAgent ? QueueValue(*nextAgent) : QueueValue(),
             row.s("id").value_or("")});
        addPair(work.reclaims, row);
    }

    // Wipes that never finished (the process doing them may have died) are started again.
    for (const auto& row :
         db.rows("SELECT id, udid FROM requests WHERE state = 'reclaiming' AND reclaim_started < ? "
                 "ORDER BY rowid",
                 {now - kStuckWipeSeconds})) {
        // The new start time gives the retry its own 300 seconds and keeps the following steps
        // from starting it yet again. A wipe begun at 1000 is left alone at 1300 and retried at
        // 1301.
        db.rows("UPDATE requests SET reclaim_started = ? WHERE id = ? AND state = 'reclaiming'",
                {now, row.s("id").value_or("")});
        addPair(work.reclaims, row);
    }

    offer(db, snapshot, pool, now);
    return work;
}

// Does the device work of a committed step. Database errors are caught, but the device calls stand
// outside the try, so an exception from one would end the process because of noexcept.
void AgentQueue::settle(const Work& work) noexcept {
    for (const auto& [udid, id] : work.drops) devices->dropLease(udid, id);
    for (const auto& [udid, id] : work.reclaims) {
        // The wipe comes before the row is marked ended, since ending it is what lets freeDevices
        // offer the simulator again.
        devices->release(udid, false);
        try {
            QueueDB db(dbPath);
            db.transaction([&] {
                db.rows(
                    "UPDATE requests SET state = 'ended', ended_at = ? "
                    "WHERE id = ? AND state = 'reclaiming'",
                    {clock(), id});
            });
        } catch (...) {
            // Left reclaiming: a later step retries the wipe.
        }
        devices->dropLease(udid, id);
    }
    if (!work.reclaims.empty()) clearSnapshotCache();
}

// Runs one full step: picture, transaction, then device work. The picture is taken before the
// database is opened, so gathering it does not prolong the transaction.
void AgentQueue::tick() {
    auto step = [&] {
        const auto picture = snapshot();
        QueueDB db(dbPath);
        return db.transaction([&] { return tick(db, picture); });
    };
    const auto work = step();
    settle(work);
    // The wiped simulators are free now: offer them at once. Work this second pass finds is
    // left to later steps.
    if (!work.reclaims.empty()) step();
}

// Simulates the queue: finds when each suitable device comes free, then lets each earlier request
// take the earliest one. Say the devices free up in 30 and 600 seconds and one 10-minute request
// is ahead: it moves the first to 30 + 600 + 30 = 660, so the wait is 600. Empty when no pool
// device suits the request.
std::optional<double> AgentQueue::estimate(QueueDB& db, const QueueRow& row, double now) {
    const auto wanted = kinds(row);
    const auto serving = candidates(devices->pool(), wanted);
    if (serving.empty()) return std::nullopt;
    const auto held = heldByUDID(db);
    std::vector<double> freeAt;
    for (const auto& device : serving) {
        const auto holder = held.find(device.udid);
        if (holder == held.end()) {
            freeAt.push_back(now);
            continue;
        }
        const auto& holding = holder->second;
        const auto state = holding.s("state").value_or("");
        if (state == "granted") {
            // A turn in overtime counts as free now, since it is taken back once somebody needs
            // it.
            freeAt.push_back(std::max(now, holding.d("lease_expires_at").value_or(now)));
        } else if (state == "allocated") {
            // Assumes the offer is confirmed at the last moment and then used for its full
            // minutes.
            freeAt.push_back(now + claimTTL + holding.d("minutes").value_or(0) * 60);
        } else {
            freeAt.push_back(now + kHandOverSeconds);
        }
    }
    for (const auto& ahead : queuedAhead(db, row)) {
        // An earlier request that cannot use these devices does not delay this one.
        if (!anyServes(serving, kinds(ahead))) continue;
        std::sort(freeAt.begin(), freeAt.end());
        freeAt.front() += ahead.d("minutes").value_or(0) * 60 + kHandOverSeconds;
    }
    // Raising the front value may have broken the sort order, so the minimum is searched for
    // again.
    return std::max(0.0, *std::min_element(freeAt.begin(), freeAt.end()) - now);
}

// Counts only earlier requests that compete for the same devices. With three ahead, one of them
// wanting another kind, the position is 3.
int64_t AgentQueue::position(QueueDB& db, const QueueRow& row) {
    const auto serving = candidates(devices->pool(), kinds(row));
    if (serving.empty()) return 1;
    int64_t ahead = 0;
    for (const auto& other : queuedAhead(db, row)) {
        if (anyServes(serving, kinds(other))) ++ahead;
    }
    return 1 + ahead;
}

}  // namespace kettle
