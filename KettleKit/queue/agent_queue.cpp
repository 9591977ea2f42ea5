/*
 * Takes an agent's request from the first ask to the returned simulator. request, check, cancel
 * and extend take a picture of the devices and the time first, then change rows in one
 * transaction, and leave slow work such as wiping and booting until after it. request and
 * checkRound share one path: a scheduler step, claimOffer inside the transaction, then finish,
 * afterClaim and claimFreed outside it. Refusals leave the transaction body in local variables and
 * are answered afterwards. Other answers are read anew from the store through freshView, so they
 * also show what happened after the transaction.
 */
#include "queue/agent_queue.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/time_format.h"
#include "base/utf8.h"
#include "queue/boot_table.h"
#include "queue/queue_incident.h"
#include "queue/queue_values.h"
#include "queue/request_table.h"
#include "queue/simctl_queue_devices.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/incident_log.h"
#include "sim/queue_home.h"

namespace kettle {

namespace {

using enum RequestState;
using QueueValues::iso;
using QueueValues::number;
using QueueValues::wholeSeconds;

// A new row gets this deadline only until request replaces it with the recommended one; a request
// that claimOffer puts back in line keeps it until its next check-in.
constexpr double kRequeueTTL = 40;  // a (re)queued request must check in within this
constexpr double kSecondsBeforeEnd = 120;
// Every request's texts are read by every later command, so they are kept short.
constexpr size_t kMaxAgentBytes = 256;
constexpr size_t kMaxPurposeBytes = 4096;

// Default clock of wait alone; the scheduler has its own clock, which stamps the rows.
double wallClockNow() {
    return secondsSince1970(Clock::now());
}

/// What surrounds an agent's texts that is not part of them.
constexpr std::string_view kBlanks = " \t";

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Both ends count as in range. NaN fails both comparisons, so it is refused like any other bad
// number.
bool inRange(double minutes, double maxMinutes) {
    return minutes >= 1 && minutes <= maxMinutes;
}

std::string minutesMessage(double maxMinutes) {
    return "minutes must be between 1 and " + std::to_string(wholeSeconds(maxMinutes));
}

// Empty when there is no udid or when the pool no longer holds that device; view then leaves the
// name out.
std::optional<std::string> poolName(const std::vector<PoolDevice>& pool,
                                    const std::optional<std::string>& udid) {
    if (!udid) return std::nullopt;
    for (const auto& device : pool) {
        if (device.udid == *udid) return device.name;
    }
    return std::nullopt;
}

// A row without a state gives an empty status. wait does not take that for queued, so it returns
// instead of sleeping on.
std::string stateText(const std::optional<RequestState>& state) {
    return state ? std::string(text(*state)) : std::string();
}

}  // namespace

AgentQueue::AgentQueue(const std::string& dbPath, std::shared_ptr<QueueDevices> devices,
                       ClockFunction clock, int64_t cap, int64_t minFree)
    : AgentQueue(QueueStore::createAt(dbPath), std::move(devices), std::move(clock), cap, minFree) {
}

// The clock passed in goes to the scheduler only. wait starts with the real clock and a real
// sleep, so a caller with a made-up clock has to call setWaitClock as well.
AgentQueue::AgentQueue(QueueStore store, std::shared_ptr<QueueDevices> devices, ClockFunction clock,
                       int64_t cap, int64_t minFree)
    : scheduler_(std::move(store), std::move(devices), std::move(clock),
                 QueueLimits{.cap = cap, .minFree = minFree}),
      wallClock_(wallClockNow),
      sleep_(sleepFor) {}

AgentQueue AgentQueue::configured(std::optional<ProcessIdentity> requester) {
    return configured(QueueStore::create(home()), requester);
}

// The store must be the one in home(), because the devices are set up on home() whatever store is
// passed.
AgentQueue AgentQueue::configured(QueueStore store, std::optional<ProcessIdentity> requester) {
    const auto config = Config::load(Paths::config());
    return AgentQueue(std::move(store), std::make_shared<SimctlQueueDevices>(home(), requester),
                      nullptr, config.queueCap, config.memoryFloorPercent);
}

std::filesystem::path AgentQueue::home() {
    return queueHome();
}

// Neither function may be empty: wait calls both without a check, and an empty std::function
// throws when called.
void AgentQueue::setWaitClock(ClockFunction wallClock, SleepFunction sleep) {
    wallClock_ = std::move(wallClock);
    sleep_ = std::move(sleep);
}

RequestRow AgentQueue::get(QueueDB& db, const std::string& requestID) {
    return RequestTable::get(db, requestID);
}

// Only reads, and does so through the caller's connection, so inside a transaction it shows that
// transaction's own changes. Every time left is measured from the one `now` passed in. Which keys
// appear beyond the common ones depends on the state, and a value the row lacks is mostly left out
// rather than set to null. It does not hand out incidents; freshView and withIncidents do that.
nlohmann::json AgentQueue::view(QueueDB& db, const RequestRow& row, double now,
                                const std::optional<std::string>& note) {
    const auto& udid = row.udid;
    auto map = nlohmann::json::object();
    map["request_id"] = row.id;
    map["agent"] = row.agent;
    map["status"] = stateText(row.state);
    map["device"] = row.kinds;
    map["minutes"] = number(row.minutes);
    if (note) map["note"] = *note;

    if (row.state == queued) {
        // A queued row without a deadline counts as running out now, which makes ttl_s 0.
        const auto expiresAt = row.expiresAt.value_or(now);
        const auto wait = scheduler_.estimate(db, row, now);
        // recommend returns a pair: when to check again, shown here, and the time to live, which
        // request and checkRound store as the deadline.
        const auto checkAfter = QueueScheduler::recommend(wait).first;
        map["position"] = scheduler_.position(db, row);
        if (wait) map["estimated_wait_s"] = wholeSeconds(*wait);
        map["check_after_s"] = checkAfter;
        // Not floored at zero: status runs no step, so it can meet a row whose deadline has passed
        // but which is still queued.
        map["ttl_s"] = wholeSeconds(expiresAt - now);
        map["expires_at"] = iso(expiresAt);
        map["next"] =
            "Wait your turn. Call wait_for_simulator(request_id) now, or "
            "check_request(request_id) within " +
            std::to_string(checkAfter) + "s. If you do not check in by " + iso(row.expiresAt) +
            " the request is dropped. Call cancel_request if you no longer need a "
            "simulator.";
    } else if (row.state == allocated) {
        // An offer carries no lease_id and no remaining time, because the minutes start to count
        // only when claimOffer grants it.
        if (udid) map["udid"] = *udid;
        if (auto name = poolName(devices().pool(), udid)) map["name"] = *name;
        if (row.expiresAt) map["claim_by"] = iso(*row.expiresAt);
        map["next"] =
            "A simulator is being held for you. Confirm with check_request(request_id) "
            "or wait_for_simulator(request_id) before " +
            iso(row.expiresAt) + " or it goes to the next agent.";
    } else if (row.state == granted) {
        const auto leaseEnd = row.leaseExpiresAt.value_or(now);
        const double remaining = leaseEnd - now;
        // The lease has the id of its request, so the same string works for check_request,
        // extend_lease and release_simulator.
        map["lease_id"] = row.id;
        if (udid) map["udid"] = *udid;
        if (auto name = poolName(devices().pool(), udid)) map["name"] = *name;
        map["remaining_s"] = wholeSeconds(remaining);
        if (row.leaseExpiresAt) map["lease_expires_at"] = iso(*row.leaseExpiresAt);
        // The advice leaves a margin before the end: with 300 s left it says 180, with 90 s left
        // it stops at 0 instead of going to -30.
        map["extend_before_s"] = std::max<int64_t>(0, wholeSeconds(remaining - kSecondsBeforeEnd));
        // The very last moment still belongs to the turn. With an end at 1000, now 1000 gives the
        // normal text, while now 1030 gives overtime_s 30 next to a remaining_s of -30.
        if (remaining >= 0) {
            const auto id = udid.value_or("");
            map["next"] = "It's your turn. Pass udid " + id +
                          " to xcodebuild (-destination 'id=" + id +
                          "'), the Xcode MCP server and rocketsim --udid. Your time ends at " +
                          iso(row.leaseExpiresAt) +
                          ": call extend_lease(lease_id, minutes) before then if you need longer, "
                          "and release_simulator(lease_id) as soon as you are done for now.";
        } else {
            map["overtime_s"] = wholeSeconds(now - leaseEnd);
            map["next"] =
                "Your time is up and you are in overtime because nobody is waiting. The "
                "simulator goes to the next agent who asks. Extend now with extend_lease "
                "if you still need it, otherwise release_simulator(lease_id).";
        }
    } else if (row.state == reclaiming || row.state == ended) {
        // Replaces the state set above, so the agent reads the same word while its simulator is
        // still being wiped and after the turn has ended.
        map["status"] = "turn_over";
        if (row.endedReason) map["ended_reason"] = *row.endedReason;
        if (row.nextAgent) map["next_agent"] = *row.nextAgent;
        map["next"] = "Your turn is over: " + row.endedReason.value_or("it ended") +
                      ". Stop using udid " + udid.value_or("") +
                      ". Call request_simulator again if you need another turn.";
    } else {
        // Requests that are over without a finished turn, such as cancelled ones or those whose
        // boot failed. The status keeps the row's own state.
        if (row.endedReason) map["ended_reason"] = *row.endedReason;
        map["next"] =
            "This request is finished. Call request_simulator again if you need a "
            "simulator.";
    }
    return map;
}

// Runs no step and opens its own connection, so call it after the transaction whose result it
// should show.
nlohmann::json AgentQueue::freshView(const std::string& requestID,
                                     const std::optional<std::string>& note) {
    auto db = connect();
    const double now = scheduler_.now();
    const auto row = get(*db, requestID);
    auto map = view(*db, row, now, note);
    handIncidents(map, row);
    return map;
}

// Looks for incidents on the turn's simulator between the grant and the end, or with no upper
// bound while the turn is running. Delivered incidents are not handed out again, so call this only
// for a map that really goes back to the agent.
void AgentQueue::handIncidents(nlohmann::json& map, const RequestRow& row) {
    if (!row.udid || !row.grantedAt) return;  // only a turn can be hit
    const IncidentLog::Turn turn{
        .requestID = row.id,
        .udid = *row.udid,
        .from = fromSecondsSince1970(*row.grantedAt),
        .until = row.endedAt ? std::optional(fromSecondsSince1970(*row.endedAt)) : std::nullopt};
    std::vector<std::string> texts;
    for (const auto& incident : IncidentLog::deliver(scheduler_.home(), turn)) {
        texts.push_back(QueueIncident::forAgent(incident));
    }
    if (!texts.empty()) map["incident"] = joined(texts, " ");
}

// For maps that view built inside a transaction. The row is read again because the search needs
// the grant and end times, which the map does not carry.
nlohmann::json AgentQueue::withIncidents(nlohmann::json map, const std::string& requestID) {
    auto db = connect();
    handIncidents(map, get(*db, requestID));
    return map;
}

// All input is checked before the transaction, so a refused text, duration or device leaves no
// row. Inside it the order matters: an agent with a live request gets that one back even when the
// queue is full, because the live row is looked up before the waiting ones are counted.
nlohmann::json AgentQueue::request(const std::string& agent, double minutes,
                                   const std::vector<std::string>& device,
                                   const std::string& purpose, bool boot) {
    // Texts from a shell or an agent may hold invalid UTF-8; they are made valid where they
    // enter, as MCP's JSON reader does, so one agent has one name whichever way it comes.
    const auto name = std::string(trimmed(decodeUTF8Lossy(agent), kBlanks));
    const auto readablePurpose = decodeUTF8Lossy(purpose);
    if (name.empty()) {
        throw UserError(
            "agent is required: pass a name that is stable for this agent, such as its worktree "
            "or session");
    }
    // Both limits count bytes after decoding, not characters, so text outside ASCII reaches them
    // with fewer letters.
    if (name.size() > kMaxAgentBytes) {
        throw UserError("agent must be at most " + std::to_string(kMaxAgentBytes) + " bytes");
    }
    if (readablePurpose.size() > kMaxPurposeBytes) {
        throw UserError("purpose must be at most " + std::to_string(kMaxPurposeBytes) + " bytes");
    }
    if (!inRange(minutes, limits().maxMinutes))
        throw UserError(minutesMessage(limits().maxMinutes));
    std::vector<std::string> wanted;
    // Blank entries are dropped, so " iPad " and "" together leave just "iPad", and a list of
    // blanks is the same as no list.
    for (const auto& entry : device) {
        auto entryText = std::string(trimmed(decodeUTF8Lossy(entry), kBlanks));
        if (!entryText.empty()) wanted.push_back(std::move(entryText));
    }

    const auto pool = devices().pool();
    if (pool.empty()) throw UserError("there is no simulator pool yet; call init_pool first");
    // Refused here rather than queued, since no device now in the pool could serve such a request.
    if (std::none_of(pool.begin(), pool.end(),
                     [&](const PoolDevice& d) { return QueueScheduler::serves(d, wanted); })) {
        // A set, so a kind shared by several devices is named once and the message comes out
        // sorted.
        std::set<std::string> held;
        for (const auto& d : pool) {
            held.insert(d.kind);
            held.insert(d.type);
        }
        throw UserError("the pool has no " + joined(wanted, " or ") + " device; it holds " +
                        joined(std::vector<std::string>(held.begin(), held.end()), ", "));
    }

    // A new request is one state change: a step before it (so that requests that stopped
    // checking in make room), the row, a step that may offer it a simulator, and the claim of
    // that offer, in one transaction.
    const auto picture = scheduler_.picture();
    // One moment for the whole operation: the row, its deadline and a possible grant all count
    // from here, so time spent waiting for the transaction is part of them.
    const double now = scheduler_.now();
    const auto id = QueueValues::newRequestID();
    // These two carry a refusal out of the transaction. A throw inside the body would skip finish,
    // although the first step has already run and may have left work to do.
    std::optional<nlohmann::json> existing;
    std::optional<std::string> full;
    QueueScheduler::Work work;
    Claim claimed;
    transaction([&](QueueDB& db) {
        work = scheduler_.tick(db, picture);
        const auto live = RequestTable::liveOf(db, name);
        if (!live.empty()) {
            const auto& row = live.front();
            existing = view(db, row, now,
                            "One simulator per agent: you already have request " + row.id + " (" +
                                stateText(row.state) +
                                "). Use that one; release_simulator or cancel_request it "
                                "before asking for a different device.");
            return;
        }
        const auto count = RequestTable::countQueued(db);
        // Only queued rows count; offered and granted ones do not. With a limit of 3, a third
        // request is let in and a fourth is refused.
        if (count >= limits().maxQueue) {
            full = "the queue is full (" + QueueScheduler::fmt(static_cast<double>(count)) +
                   " waiting); try again in a few minutes";
            return;
        }
        // The row needs a deadline before the next step looks at it. The final one depends on the
        // estimated wait, which can be worked out only once the row is in line.
        RequestTable::insertQueued(db, {.id = id,
                                        .agent = name,
                                        .kinds = wanted,
                                        .purpose = readablePurpose,
                                        .minutes = minutes,
                                        .now = now,
                                        .checkInBy = now + kRequeueTTL});
        // The second step sees the new row and may offer it a simulator at once. Its work is added
        // to that of the first step, so one finish covers both, and the row is read again because
        // the step may have changed it.
        work.append(scheduler_.tick(db, picture.snapshot));
        const auto row = get(db, id);
        if (row.state == queued) {
            // The deadline follows the expected wait: a recommended 90 s at now 1000 gives 1090 in
            // place of the first 1040.
            const auto ttl = QueueScheduler::recommend(scheduler_.estimate(db, row, now)).second;
            RequestTable::setCheckInDeadline(db, id, now + static_cast<double>(ttl));
        } else if (row.state == allocated) {
            claimed = claimOffer(db, row, boot, now);
        }
    });
    // Comes before the refusals below, so the work of the first step is done even when this agent
    // gets nothing new.
    scheduler_.finish(work);
    if (full) throw UserError(*full);
    if (existing) {
        // Copied out first, because the map is moved away in the next statement.
        const auto liveID = existing->value("request_id", "");
        return withIncidents(std::move(*existing), liveID);
    }
    afterClaim(id, claimed, boot);
    claimFreed(id, work, claimed, boot);
    return freshView(id);
}

// The step runs before the row is read, so an offer it makes to this request is claimed in the
// same round rather than one check-in later.
nlohmann::json AgentQueue::checkRound(const std::string& requestID, bool boot) {
    const auto picture = scheduler_.picture();
    const double now = scheduler_.now();
    QueueScheduler::Work work;
    Claim claimed;
    transaction([&](QueueDB& db) {
        work = scheduler_.tick(db, picture);
        const auto row = get(db, requestID);
        std::optional<double> checkInBy;
        if (row.state == queued) {
            const auto ttl = QueueScheduler::recommend(scheduler_.estimate(db, row, now)).second;
            checkInBy = now + static_cast<double>(ttl);
        }
        // Every state is checked in, but only a queued row gets a new deadline; for the others
        // checkInBy stays empty.
        RequestTable::checkIn(db, requestID, now, checkInBy);
        if (row.state == allocated) claimed = claimOffer(db, row, boot, now);
    });
    scheduler_.finish(work);
    afterClaim(requestID, claimed, boot);
    claimFreed(requestID, work, claimed, boot);
    return freshView(requestID);
}

// Saying no goes through cancel, so a granted turn is not ended this way: the agent gets the note
// that points to release_simulator.
nlohmann::json AgentQueue::check(const std::string& requestID, bool stillNeeded, bool boot) {
    if (!stillNeeded) return cancel(requestID);
    return checkRound(requestID, boot);
}

// Repeats checkRound until the request is no longer queued or the time is up. Each round also
// checks in, which renews the deadline while the agent waits. At least one round runs, however
// short the wait.
nlohmann::json AgentQueue::wait(const std::string& requestID, double maxWait, bool boot) {
    // Keeps the wait between 1 and 300 s: 0 becomes 1 and 1000 becomes 300. NaN needs its own
    // case, since clamp would pass it through and no clock reading compares as past a NaN
    // deadline.
    const double longest = std::isnan(maxWait) ? 1.0 : std::clamp(maxWait, 1.0, 300.0);
    const double deadline = wallClock_() + longest;
    while (true) {
        auto map = checkRound(requestID, boot);
        if (map.value("status", "") != text(queued) || wallClock_() >= deadline) return map;
        sleep_(1);
    }
}

// The row is finished before the step, so that step can already offer the freed place or simulator
// to the next request. A refusal returns before any step runs, so there is no work to finish.
nlohmann::json AgentQueue::cancel(const std::string& requestID) {
    const auto picture = scheduler_.picture();
    const double now = scheduler_.now();
    std::optional<nlohmann::json> refused;
    std::optional<std::string> offered;
    QueueScheduler::Work work;
    transaction([&](QueueDB& db) {
        const auto row = get(db, requestID);
        if (row.state != queued && row.state != allocated) {
            refused = view(db, row, now,
                           std::string("Only a queued or offered request can be cancelled; "
                                       "release_simulator ends a granted turn."));
            return;
        }
        RequestTable::finish(db, requestID, {queued, allocated}, cancelled, now,
                             "cancelled by the agent");
        // Read from the copy taken before the row was finished, so it still names the simulator
        // that was on offer.
        offered = row.udid;
        work = scheduler_.tick(db, picture);
    });
    if (refused) return withIncidents(std::move(*refused), requestID);
    // claimOffer writes the lease before its transaction ends, so an offered row may already have
    // one. The request's id is passed along to say whose lease is meant.
    if (offered) devices().dropLease(*offered, requestID);
    scheduler_.finish(work);
    return freshView(requestID);
}

nlohmann::json AgentQueue::extend(const std::string& leaseID, double minutes) {
    if (!inRange(minutes, limits().maxMinutes))
        throw UserError(minutesMessage(limits().maxMinutes));
    const auto picture = scheduler_.picture();
    const double now = scheduler_.now();
    std::optional<nlohmann::json> refused;
    int64_t waiting = 0;
    QueueScheduler::Work work;
    transaction([&](QueueDB& db) {
        // Runs before the row is read, so a turn that this step ends is refused below instead of
        // being extended.
        work = scheduler_.tick(db, picture);
        const auto row = get(db, leaseID);
        if (row.state != granted) {
            refused = view(db, row, now, std::string("Only a granted turn can be extended."));
            return;
        }
        // An extension in overtime counts from now, not from the passed end.
        const double from = std::max(now, row.leaseExpiresAt.value_or(now));
        // For 10 more minutes on a lease ending at 1000: at now 900 the new end is 1600, at now
        // 1100 it is 1700.
        RequestTable::extendLease(db, leaseID, from + minutes * 60, minutes, now);
        waiting = RequestTable::countQueued(db);
    });
    scheduler_.finish(work);
    if (refused) return withIncidents(std::move(*refused), leaseID);
    auto map = freshView(leaseID);
    if (waiting > 0) {
        map["note"] = QueueScheduler::fmt(static_cast<double>(waiting)) +
                      " agent(s) are waiting; release as soon as you are done for now.";
    }
    return map;
}

// Runs in two transactions with the wipe between them: the first marks the turn as being released,
// the second ends it. The wipe is kept out of both because it may take long.
nlohmann::json AgentQueue::release(const std::string& leaseID, bool keepApps) {
    // The row is marked first: while the wipe runs, no step can end the turn and hand the
    // simulator on, and each step of the wipe asks whether the turn is still being wiped.
    std::optional<nlohmann::json> refused;
    std::string udid;
    transaction([&](QueueDB& db) {
        const auto row = get(db, leaseID);
        // The checks run left to right, so startRelease is tried only on a granted row with a
        // simulator. When it returns false, the agent gets the same refusal.
        if (row.state != granted || !row.udid ||
            !RequestTable::startRelease(db, leaseID, scheduler_.now())) {
            refused = view(db, row, scheduler_.now(),
                           std::string("Only a granted turn can be released."));
            return;
        }
        udid = *row.udid;
    });
    if (refused) return withIncidents(std::move(*refused), leaseID);
    const auto done =
        scheduler_.wipe(udid, keepApps, scheduler_.wipeGuard([&](QueueDB& db, double now) {
            return RequestTable::stillWiping(db, leaseID, udid, now);
        }));
    // Dropped after the wipe but before the step that offers the simulator on, so the next agent's
    // claim does not find this lease in its way.
    devices().dropLease(udid, leaseID);
    // The turn ends in the same transaction as the step that offers the wiped simulator on, from
    // a picture taken after the wipe.
    const QueueScheduler::Picture picture{.snapshot = devices().snapshot(),
                                          .unsavedSince = scheduler_.now()};
    QueueScheduler::Work work;
    transaction([&](QueueDB& db) {
        // Must come before the step, which would otherwise still see the simulator held by this
        // turn.
        RequestTable::endReclaim(db, leaseID, scheduler_.now());
        work = scheduler_.tick(db, picture);
    });
    scheduler_.finish(work);
    auto map = freshView(leaseID);
    map["done"] = done;
    // Replaces the text view gives for an ended turn, which would tell the agent to stop using a
    // simulator it has just handed back.
    map["next"] =
        "Released. Thanks for handing it back. Call request_simulator when you need "
        "another turn.";
    return map;
}

// Neither a step nor a check-in: asking for the status does not renew the deadline of a queued
// request.
nlohmann::json AgentQueue::status(const std::string& requestID) {
    return freshView(requestID);
}

// The lease is written before the row is granted, so a granted row does not appear without one. If
// the write fails, the lease's holder decides: another request's leftover is dropped and the write
// tried once more, and in other cases the request goes back in line.
AgentQueue::Claim AgentQueue::claimOffer(QueueDB& db, const RequestRow& row, bool boot,
                                         double now) {
    // claim passes in rows of any state, so a request that was offered nothing comes back with an
    // empty result and is left unchanged.
    if (row.state != allocated || !row.udid) return {};
    bool written = devices().writeLease(*row.udid, row.agent, row.id);
    if (!written) {
        // This request is offered the simulator, and the one-holder index lets no other live
        // request hold it: a queue lease naming another request was left by a turn that ended
        // (its process killed before it dropped the lease).
        const auto holder = devices().leaseRequest(*row.udid);
        if (holder && *holder != row.id) {
            devices().dropLease(*row.udid, *holder);
            written = devices().writeLease(*row.udid, row.agent, row.id);
        }
    }
    if (!written) {
        // Someone else holds the simulator's lease: back in line, place unchanged.
        RequestTable::requeue(db, row.id, now + kRequeueTTL);
        return {.grantedUDID = std::nullopt, .requeued = true};
    }
    // The turn starts now rather than when the boot is done: 15 minutes end at now + 900, boot
    // time included.
    RequestTable::grant(db, row.id, now, now + row.minutes * 60);
    // Recorded together with the grant and before the boot begins, so the record is there even if
    // this process stops halfway through.
    if (boot) BootTable::record(db, *row.udid, row.id, now);
    return {.grantedUDID = row.udid};
}

// Runs outside the transaction because a boot takes a while, during which other commands may
// change or end this very turn. That is why the row is looked at again afterwards rather than
// taken as still granted.
void AgentQueue::afterClaim(const std::string& requestID, const Claim& claimed, bool boot) {
    // A lease held outside the queue shows in the next picture, so the next offer passes over
    // that simulator instead of offering it again.
    if (claimed.requeued) scheduler_.store().clearSnapshot();
    if (!claimed.grantedUDID) return;
    const auto& udid = *claimed.grantedUDID;
    // A simulator kept warm is the turn's now: running, and no longer the queue's to park.
    devices().takeWarm(udid);
    if (!boot) return;
    // Empty when the boot worked; otherwise the text that ends up in the reason.
    const auto failure = devices().boot(udid);
    // A turn that ended while its simulator booted may have found nothing to shut down yet; the
    // boot is recorded again (a step may have forgotten it, seeing the simulator still down),
    // and the step wipes the simulator that came up for a turn that is over.
    bool over = false;
    transaction([&](QueueDB& db) {
        const double now = scheduler_.now();
        if (failure) {
            // Only a turn still running can fail; a release meanwhile keeps its own end.
            RequestTable::finish(db, requestID, {granted}, failed, now,
                                 "boot failed: " + QueueValues::prefix(*failure, 200));
        }
        // The boot has changed the simulators, so a stored snapshot from before it no longer fits.
        QueueStore::clearSnapshot(db);
        // A failed boot does not stop here, since its row is no longer granted; like a turn that
        // ended meanwhile, it has its boot recorded and gets a step.
        if (get(db, requestID).state == granted) return;
        BootTable::record(db, udid, requestID, now);
        over = true;
    });
    // Before the step, so that the simulator is not still leased to the failed turn when the step
    // runs.
    if (failure) devices().dropLease(udid, requestID);
    if (over) scheduler_.tick();
}

void AgentQueue::claimFreed(const std::string& requestID, const QueueScheduler::Work& work,
                            const Claim& claimed, bool boot) {
    // Skipped when this round already granted a simulator, as a request holds one at most.
    // Otherwise it costs one look at the row, which claimOffer leaves alone unless it is offered.
    if (work.freesSimulators() && !claimed.grantedUDID) claim(requestID, boot);
}

// Reads the row inside its own transaction instead of taking one from the caller, whose copy may
// be older than the latest step.
void AgentQueue::claim(const std::string& requestID, bool boot) {
    const auto claimed = transaction(
        [&](QueueDB& db) { return claimOffer(db, get(db, requestID), boot, scheduler_.now()); });
    afterClaim(requestID, claimed, boot);
}

}  // namespace kettle
