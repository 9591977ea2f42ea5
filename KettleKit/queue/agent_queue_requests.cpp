/*
 * Handles what an agent does with its place in the simulator queue: asking, checking in, waiting,
 * cancelling, extending and handing back. State lives in the requests table, and replies are JSON
 * built from a row, with text that tells the agent what to do next. A new row starts as queued, a
 * scheduler step (tick) may move it to allocated, and claim makes it granted once the device lease
 * is written. Row changes run in transactions, while releasing or booting a device happens outside
 * them. Asking, checking, waiting and extending run tick first, so they act on a queue whose
 * overdue rows have been dealt with.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "queue/agent_queue.h"
#include "queue/queue_values.h"

namespace kettle {

namespace {

using QueueValues::iso;
using QueueValues::number;
using QueueValues::wholeSeconds;

constexpr double kRequeueTTL = 40;  // a (re)queued request must check in within this
constexpr double kSecondsBeforeEnd = 120;

// Strips spaces and tabs only, so a line break at either end stays. Text made of nothing but
// blanks comes back empty, which request relies on to refuse a blank agent name.
std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) result += separator;
        result += parts[index];
    }
    return result;
}

// NaN fails both comparisons and is therefore rejected like any other value out of range.
bool inRange(double minutes, double maxMinutes) {
    return minutes >= 1 && minutes <= maxMinutes;
}

std::string minutesMessage(double maxMinutes) {
    return "minutes must be between 1 and " + std::to_string(wholeSeconds(maxMinutes));
}

// Gives nothing when the row has no udid or the device has left the pool; view then leaves out the
// name instead of failing.
std::optional<std::string> poolName(const std::vector<PoolDevice>& pool,
                                    const std::optional<std::string>& udid) {
    if (!udid) return std::nullopt;
    for (const auto& device : pool) {
        if (device.udid == *udid) return device.name;
    }
    return std::nullopt;
}

}  // namespace

// Throws on an unknown id, so callers can use the row without checking for absence. Inside a
// transaction the throw also ends the caller's lambda.
QueueRow AgentQueue::get(QueueDB& db, const std::string& requestID) {
    auto rows = db.rows("SELECT * FROM requests WHERE id = ?", {requestID});
    if (rows.empty()) throw QueueError("unknown request_id " + requestID);
    return std::move(rows.front());
}

// Builds the reply from the row it is given and writes nothing. Position and wait are queried
// through the same db handle, so a call made within a transaction sees that transaction's own
// changes.
nlohmann::json AgentQueue::view(QueueDB& db, const QueueRow& row, double now,
                                const std::optional<std::string>& note) {
    const auto state = row.s("state").value_or("");
    const auto udid = row.s("udid");
    auto map = nlohmann::json::object();
    map["request_id"] = row.s("id").value_or("");
    map["agent"] = row.s("agent").value_or("");
    map["status"] = state;
    map["device"] = kinds(row);
    map["minutes"] = number(row.d("minutes").value_or(0));
    if (note) map["note"] = *note;

    if (state == "queued") {
        const auto expiresAt = row.d("expires_at").value_or(now);
        const auto wait = estimate(db, row, now);
        // The first value of recommend tells the agent when to check again; the second is the time
        // to live that request and checkIn store. The wait is empty when no pool device can serve
        // the row, and estimated_wait_s is then left out.
        const auto checkAfter = recommend(wait).first;
        map["position"] = position(db, row);
        if (wait) map["estimated_wait_s"] = wholeSeconds(*wait);
        map["check_after_s"] = checkAfter;
        map["ttl_s"] = wholeSeconds(expiresAt - now);
        map["expires_at"] = iso(expiresAt);
        map["next"] =
            "Wait your turn. Call wait_for_simulator(request_id) now, or "
            "check_request(request_id) within " +
            std::to_string(checkAfter) + "s. If you do not check in by " +
            iso(row.d("expires_at")) +
            " the request is dropped. Call cancel_request if you no longer need a "
            "simulator.";
    } else if (state == "allocated") {
        if (udid) map["udid"] = *udid;
        if (auto name = poolName(devices->pool(), udid)) map["name"] = *name;
        if (auto claimBy = row.d("expires_at")) map["claim_by"] = iso(*claimBy);
        map["next"] =
            "A simulator is being held for you. Confirm with check_request(request_id) "
            "or wait_for_simulator(request_id) before " +
            iso(row.d("expires_at")) + " or it goes to the next agent.";
    } else if (state == "granted") {
        // A missing lease end is read as now, which gives 0 seconds remaining and the normal
        // message, not the overtime one.
        const auto leaseEnd = row.d("lease_expires_at").value_or(now);
        const double remaining = leaseEnd - now;
        map["lease_id"] = row.s("id").value_or("");
        if (udid) map["udid"] = *udid;
        if (auto name = poolName(devices->pool(), udid)) map["name"] = *name;
        map["remaining_s"] = wholeSeconds(remaining);
        if (auto end = row.d("lease_expires_at")) map["lease_expires_at"] = iso(*end);
        // Keeps the advised moment to extend 120 seconds ahead of the end, but never below zero:
        // 600 seconds remaining gives 480, and 90 remaining gives 0.
        map["extend_before_s"] = std::max<int64_t>(0, wholeSeconds(remaining - kSecondsBeforeEnd));
        // The exact end still counts as in time, which matches the scheduler: it takes back turns
        // only when lease_expires_at is strictly less than now.
        if (remaining >= 0) {
            const auto id = udid.value_or("");
            map["next"] = "It's your turn. Pass udid " + id +
                          " to xcodebuild (-destination 'id=" + id +
                          "'), the Xcode MCP server and rocketsim --udid. Your time ends at " +
                          iso(row.d("lease_expires_at")) +
                          ": call extend_lease(lease_id, minutes) before then if you need longer, "
                          "and release_simulator(lease_id) as soon as you are done for now.";
        } else {
            map["overtime_s"] = wholeSeconds(now - leaseEnd);
            map["next"] =
                "Your time is up and you are in overtime because nobody is waiting. The "
                "simulator goes to the next agent who asks. Extend now with extend_lease "
                "if you still need it, otherwise release_simulator(lease_id).";
        }
    } else if (state == "reclaiming" || state == "ended") {
        // Both states read as turn_over, replacing the raw status set above, because the agent
        // must stop using the simulator as soon as the wipe is due and not when it has finished.
        map["status"] = "turn_over";
        if (auto reason = row.s("ended_reason")) map["ended_reason"] = *reason;
        if (auto nextAgent = row.s("next_agent")) map["next_agent"] = *nextAgent;
        map["next"] = "Your turn is over: " + row.s("ended_reason").value_or("it ended") +
                      ". Stop using udid " + udid.value_or("") +
                      ". Call request_simulator again if you need another turn.";
    } else {
        // Rows that were cancelled, released, failed or expired arrive here and keep their raw
        // state as the status.
        if (auto reason = row.s("ended_reason")) map["ended_reason"] = *reason;
        map["next"] =
            "This request is finished. Call request_simulator again if you need a "
            "simulator.";
    }
    return map;
}

// Reads the row again through its own connection, so the reply shows what earlier transactions and
// ticks left behind and not a row the caller loaded before them.
nlohmann::json AgentQueue::freshView(const std::string& requestID,
                                     const std::optional<std::string>& note) {
    QueueDB db(dbPath);
    const double now = clock();
    return view(db, get(db, requestID), now, note);
}

// Validates the input, inserts a queued row, then lets a scheduler step try to serve it at once.
// The reply can therefore already be a granted turn.
nlohmann::json AgentQueue::request(const std::string& agent, double minutes,
                                   const std::vector<std::string>& device,
                                   const std::string& purpose, bool boot) {
    const auto name = trimBlanks(agent);
    if (name.empty()) {
        throw QueueError(
            "agent is required: pass a name that is stable for this agent, such as its worktree "
            "or session");
    }
    if (!inRange(minutes, maxMinutes)) throw QueueError(minutesMessage(maxMinutes));
    std::vector<std::string> wanted;
    for (const auto& entry : device) {
        auto trimmed = trimBlanks(entry);
        if (!trimmed.empty()) wanted.push_back(std::move(trimmed));
    }

    const auto pool = devices->pool();
    if (pool.empty()) throw QueueError("there is no simulator pool yet; call init_pool first");
    // Refuses kinds that no device in the pool could ever serve, since such a row would wait in
    // vain. Whether a matching device is busy plays no part here.
    if (std::none_of(pool.begin(), pool.end(),
                     [&](const PoolDevice& d) { return serves(d, wanted); })) {
        // The set removes duplicates and sorts, so the message names each kind or type once.
        std::set<std::string> held;
        for (const auto& d : pool) {
            held.insert(d.kind);
            held.insert(d.type);
        }
        throw QueueError("the pool has no " + join(wanted, " or ") + " device; it holds " +
                         join(std::vector<std::string>(held.begin(), held.end()), ", "));
    }

    // Expires overdue rows before the checks below; otherwise an agent's own dead request would
    // still count as its live one, and stale rows would fill the queue.
    tick();
    const double now = clock();
    const auto id = QueueValues::newRequestID();
    // A return inside the transaction lambda leaves only the lambda, so the reply for an agent
    // that already has a request is carried out through this variable.
    std::optional<nlohmann::json> existing;
    {
        QueueDB db(dbPath);
        // The two checks and the insert share one transaction, so the decision to add a row and
        // the adding itself rest on the same state of the table.
        db.transaction([&] {
            const auto live = db.rows(
                "SELECT * FROM requests WHERE agent = ? AND "
                "state IN ('queued', 'allocated', 'granted', 'reclaiming') ORDER BY rowid",
                {name});
            if (!live.empty()) {
                // The oldest live row wins. The minutes and kinds of the new call are ignored, and
                // the existing request is left unchanged.
                const auto& row = live.front();
                existing = view(db, row, now,
                                "One simulator per agent: you already have request " +
                                    row.s("id").value_or("") + " (" + row.s("state").value_or("") +
                                    "). Use that one; release_simulator or cancel_request it "
                                    "before asking for a different device.");
                return;
            }
            const auto waiting =
                db.rows("SELECT COUNT(*) AS n FROM requests WHERE state = 'queued'");
            const auto count = waiting.empty() ? 0.0 : waiting.front().d("n").value_or(0);
            // Only queued rows count, not offered or granted ones. With maxQueue at 10, a request
            // that finds 9 waiting gets in and one that finds 10 is refused.
            if (count >= static_cast<double>(maxQueue)) {
                throw QueueError("the queue is full (" + fmt(count) +
                                 " waiting); try again in a few minutes");
            }
            // The expiry written here is provisional. A proper one needs an estimate, and that
            // depends on the row's place among the others, so it follows once the row exists.
            db.rows(
                "INSERT INTO requests (id, agent, kinds, purpose, minutes, state, created, "
                "last_seen, expires_at) VALUES (?, ?, ?, ?, ?, 'queued', ?, ?, ?)",
                {id, name, nlohmann::json(wanted).dump(), purpose, minutes, now, now,
                 now + kRequeueTTL});
        });
    }
    if (existing) return *existing;

    // Gives the new row its first chance at a free simulator.
    tick();
    {
        QueueDB db(dbPath);
        db.transaction([&] {
            const auto row = get(db, id);
            // If the step has already offered a simulator, expires_at holds the deadline for
            // claiming it and must not be overwritten with a queue deadline.
            if (row.s("state") != "queued") return;
            const auto ttl = recommend(estimate(db, row, now)).second;
            db.rows("UPDATE requests SET expires_at = ? WHERE id = ?",
                    {now + static_cast<double>(ttl), id});
        });
    }
    // The caller is evidently present, so an immediate offer is confirmed here without waiting for
    // a separate check.
    if (QueueDB db(dbPath); get(db, id).s("state") == "allocated") claim(id, boot);
    return freshView(id);
}

// Renews the deadline of a queued row from a fresh estimate. Other states get only last_seen,
// because an offered row's expires_at is its claim deadline and checking in must not move it.
void AgentQueue::checkIn(const std::string& requestID) {
    const double now = clock();
    QueueDB db(dbPath);
    db.transaction([&] {
        const auto row = get(db, requestID);
        if (row.s("state") == "queued") {
            const auto ttl = recommend(estimate(db, row, now)).second;
            db.rows("UPDATE requests SET last_seen = ?, expires_at = ? WHERE id = ?",
                    {now, now + static_cast<double>(ttl), requestID});
        } else {
            db.rows("UPDATE requests SET last_seen = ? WHERE id = ?", {now, requestID});
        }
    });
}

// A check is also the confirmation of an offer. If claim cannot get the lease, the row goes back
// to queued, which is why the state is read again for the reply.
nlohmann::json AgentQueue::checkRound(const std::string& requestID, bool boot) {
    checkIn(requestID);
    if (QueueDB db(dbPath); get(db, requestID).s("state") == "allocated") claim(requestID, boot);
    return freshView(requestID);
}

// The tick runs before the check-in, so a queued request whose deadline has already passed expires
// here and a late check does not revive it.
nlohmann::json AgentQueue::check(const std::string& requestID, bool stillNeeded, bool boot) {
    if (!stillNeeded) return cancel(requestID);
    tick();
    return checkRound(requestID, boot);
}

nlohmann::json AgentQueue::wait(const std::string& requestID, double maxWait, bool boot) {
    // NaN is caught first because clamp would pass it through, and a NaN deadline never compares
    // as reached, so the loop could run on without a time limit. Otherwise 0 becomes 1 and 900
    // becomes 300 seconds.
    const double longest = std::isnan(maxWait) ? 1.0 : std::clamp(maxWait, 1.0, 300.0);
    const double deadline = wallClock() + longest;
    tick();
    // Each round checks in, which keeps pushing the queue deadline forward while the agent waits.
    // At least one round runs, and any status other than queued ends the wait, including an
    // expired or finished one.
    while (true) {
        auto map = checkRound(requestID, boot);
        if (map.value("status", "") != "queued" || wallClock() >= deadline) return map;
        sleep(1);
        tick();
    }
}

// Ends a queued or offered request, then runs a step so that a simulator it held can go to the
// next in line. A granted turn is refused here, since it needs release to clean up the device.
nlohmann::json AgentQueue::cancel(const std::string& requestID) {
    const double now = clock();
    std::optional<nlohmann::json> refused;
    std::optional<std::string> offered;
    {
        QueueDB db(dbPath);
        db.transaction([&] {
            const auto row = get(db, requestID);
            const auto state = row.s("state");
            if (state != "queued" && state != "allocated") {
                refused = view(db, row, now,
                               std::string("Only a queued or offered request can be cancelled; "
                                           "release_simulator ends a granted turn."));
                return;
            }
            db.rows(
                "UPDATE requests SET state = 'cancelled', ended_at = ?, ended_reason = ? "
                "WHERE id = ?",
                {now, std::string("cancelled by the agent"), requestID});
            // The row was read before the update, so it still tells which simulator had been
            // offered; for a request without an offer this stays empty.
            offered = row.s("udid");
        });
    }
    if (refused) return *refused;
    if (offered) devices->dropLease(*offered, requestID);
    tick();
    return freshView(requestID);
}

nlohmann::json AgentQueue::extend(const std::string& leaseID, double minutes) {
    if (!inRange(minutes, maxMinutes)) throw QueueError(minutesMessage(maxMinutes));
    // Runs before the extension, so a turn in overtime that a waiter needs is taken back first and
    // the extension is then refused.
    tick();
    const double now = clock();
    std::optional<nlohmann::json> refused;
    double waiting = 0;
    {
        QueueDB db(dbPath);
        db.transaction([&] {
            const auto row = get(db, leaseID);
            if (row.s("state") != "granted") {
                refused = view(db, row, now, std::string("Only a granted turn can be extended."));
                return;
            }
            // An extension in overtime counts from now, not from the passed end.
            const double from = std::max(now, row.d("lease_expires_at").value_or(now));
            // With the end at 1000 and 5 minutes asked for, a call at 900 gives 1300, while a call
            // at 1090 gives 1390. The minutes column grows too, so later messages quote the total.
            db.rows(
                "UPDATE requests SET lease_expires_at = ?, minutes = minutes + ?, last_seen = ? "
                "WHERE id = ?",
                {from + minutes * 60, minutes, now, leaseID});
            const auto count = db.rows("SELECT COUNT(*) AS n FROM requests WHERE state = 'queued'");
            waiting = count.empty() ? 0 : count.front().d("n").value_or(0);
        });
    }
    if (refused) return *refused;
    auto map = freshView(leaseID);
    // Waiting agents do not block an extension; they only add this note.
    if (waiting > 0) {
        map["note"] =
            fmt(waiting) + " agent(s) are waiting; release as soon as you are done for now.";
    }
    return map;
}

nlohmann::json AgentQueue::release(const std::string& leaseID, bool keepApps) {
    QueueRow row;
    {
        QueueDB db(dbPath);
        row = get(db, leaseID);
        if (row.s("state") != "granted" || !row.s("udid")) {
            return view(db, row, clock(), std::string("Only a granted turn can be released."));
        }
    }
    const auto udid = *row.s("udid");
    // The row stays granted while the device is being released, so the scheduler still counts it
    // as held and cannot offer it halfway through.
    const auto done = devices->release(udid, keepApps);
    {
        QueueDB db(dbPath);
        db.transaction([&] {
            // The state condition keeps a turn that the scheduler began reclaiming in the meantime
            // on its own course.
            db.rows(
                "UPDATE requests SET state = 'released', ended_at = ?, ended_reason = ? "
                "WHERE id = ? AND state = 'granted'",
                {clock(), std::string("released by the agent"), leaseID});
        });
    }
    devices->dropLease(udid, leaseID);
    // Must come before the tick, so that the step looks at the device's state after the release
    // and not at an older picture.
    clearSnapshotCache();
    tick();
    auto map = freshView(leaseID);
    map["done"] = done;
    map["next"] =
        "Released. Thanks for handing it back. Call request_simulator when you need "
        "another turn.";
    return map;
}

// Neither ticks nor checks in, so asking for the status does not renew a queued request's
// deadline.
nlohmann::json AgentQueue::status(const std::string& requestID) {
    return freshView(requestID);
}

// Turns an offer into a running turn: writes the device lease, marks the row granted, and boots
// the simulator if asked. Time starts at the claim, before the boot, so 30 minutes end 1800
// seconds after now.
void AgentQueue::claim(const std::string& requestID, bool boot) {
    const double now = clock();
    std::optional<std::string> granted;
    {
        QueueDB db(dbPath);
        db.transaction([&] {
            const auto row = get(db, requestID);
            const auto udid = row.s("udid");
            // The offer may have expired or been claimed since the caller looked. Then granted
            // stays empty and nothing is booted.
            if (row.s("state") != "allocated" || !udid) return;
            if (devices->writeLease(*udid, row.s("agent").value_or(""), requestID)) {
                db.rows(
                    "UPDATE requests SET state = 'granted', granted_at = ?, lease_expires_at = ?, "
                    "expires_at = NULL WHERE id = ?",
                    {now, now + row.d("minutes").value_or(0) * 60, requestID});
                granted = udid;
            } else {
                // Someone else holds the simulator's lease: back in line, place unchanged.
                db.rows(
                    "UPDATE requests SET state = 'queued', udid = NULL, allocated_at = NULL, "
                    "expires_at = ? WHERE id = ?",
                    {now + kRequeueTTL, requestID});
            }
        });
    }
    if (!granted || !boot) return;
    // A returned value is the failure text. The row leaves granted before the lease is dropped, so
    // the failed turn no longer holds the simulator in either place.
    if (const auto failure = devices->boot(*granted)) {
        {
            QueueDB db(dbPath);
            db.transaction([&] {
                // Only a turn still running can fail; a release meanwhile keeps its own end.
                db.rows(
                    "UPDATE requests SET state = 'failed', ended_at = ?, ended_reason = ? "
                    "WHERE id = ? AND state = 'granted'",
                    {clock(), "boot failed: " + QueueValues::prefix(*failure, 200), requestID});
            });
        }
        devices->dropLease(*granted, requestID);
    }
    // Reached after a good or a failed boot, since both can make the cached device picture
    // outdated.
    clearSnapshotCache();
}

}  // namespace kettle
