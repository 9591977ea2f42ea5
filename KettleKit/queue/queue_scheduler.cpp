#include "queue/queue_scheduler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "base/text.h"
#include "base/time_format.h"
#include "base/user_error.h"
#include "queue/queue_incident.h"
#include "queue/request_table.h"
#include "sim/incident_log.h"

namespace kettle {

namespace {

using enum RequestState;

constexpr double kHandOverSeconds = 30;  // what the estimate counts to hand a simulator on

double wallClockNow() {
    return secondsSince1970(Clock::now());
}

std::optional<PoolDevice> findDevice(const std::vector<PoolDevice>& pool, const std::string& udid) {
    for (const auto& device : pool) {
        if (device.udid == udid) return device;
    }
    return std::nullopt;
}

/// The held rows (offered, granted, being reclaimed) by UDID; a later row replaces an earlier.
std::map<std::string, RequestRow> heldByUDID(QueueDB& db) {
    std::map<std::string, RequestRow> held;
    for (auto& row : RequestTable::inStates(db, {allocated, granted, reclaiming})) {
        if (row.udid) held[*row.udid] = std::move(row);
    }
    return held;
}

std::vector<PoolDevice> candidates(const std::vector<PoolDevice>& pool,
                                   const std::vector<std::string>& kinds) {
    std::vector<PoolDevice> result;
    for (const auto& device : pool) {
        if (QueueScheduler::serves(device, kinds)) result.push_back(device);
    }
    return result;
}

bool anyServes(const std::vector<PoolDevice>& devices, const std::vector<std::string>& kinds) {
    return std::any_of(devices.begin(), devices.end(), [&](const PoolDevice& device) {
        return QueueScheduler::serves(device, kinds);
    });
}

void addPair(std::vector<QueueScheduler::UDIDAndRequest>& list, const RequestRow& row) {
    if (row.udid) list.emplace_back(*row.udid, row.id);
}

/// The agent of the turn `boot` was for; nothing when its request is gone from the table.
std::optional<std::string> agentOf(QueueDB& db, const BootTable::BootRecord& boot) {
    try {
        return RequestTable::get(db, boot.requestID).agent;
    } catch (const UserError&) {
        return std::nullopt;
    }
}

}  // namespace

QueueScheduler::QueueScheduler(QueueStore store, std::shared_ptr<QueueDevices> devices,
                               ClockFunction clock, QueueLimits limits)
    : store_(std::move(store)),
      devices_(std::move(devices)),
      clock_(clock ? std::move(clock) : ClockFunction(wallClockNow)),
      limits_(limits) {}

void QueueScheduler::Work::append(Work&& later) {
    for (auto& pair : later.reclaims) reclaims.push_back(std::move(pair));
    for (auto& pair : later.drops) drops.push_back(std::move(pair));
    for (auto& boot : later.leftBooted) leftBooted.push_back(std::move(boot));
    for (auto& incident : later.incidents) incidents.push_back(std::move(incident));
    for (auto& action : later.warm) warm.push_back(std::move(action));
}

std::filesystem::path QueueScheduler::home() const {
    return std::filesystem::path(store_.dbPath()).parent_path();
}

QueueScheduler::Picture QueueScheduler::picture() {
    const double now = clock_();
    if (auto cached = store_.cachedSnapshot(now, limits_.snapshotTTL)) {
        return {.snapshot = std::move(*cached), .unsavedSince = std::nullopt};
    }
    return {.snapshot = devices_->snapshot(), .unsavedSince = now};
}

QueueSnapshot QueueScheduler::snapshot() {
    auto taken = picture();
    if (taken.unsavedSince) {
        QueueStore::saveSnapshot(*store_.connect(), taken.snapshot, *taken.unsavedSince);
    }
    return std::move(taken.snapshot);
}

bool QueueScheduler::serves(const PoolDevice& device, const std::vector<std::string>& kinds) {
    const auto kind = lowercased(device.kind);
    const auto type = lowercased(device.type);
    return std::any_of(kinds.begin(), kinds.end(), [&](const std::string& wanted) {
        const auto name = lowercased(wanted);
        return name == kind || name == type;
    });
}

std::pair<int64_t, int64_t> QueueScheduler::recommend(std::optional<double> estimate) {
    int64_t checkAfter = 10;
    if (estimate) {
        const double half = std::clamp(*estimate / 2, 10.0, 120.0);
        checkAfter = std::isnan(half) ? 10 : static_cast<int64_t>(half);
    }
    return {checkAfter, checkAfter + std::max<int64_t>(checkAfter, 30)};
}

std::string QueueScheduler::fmt(std::optional<double> value) {
    if (!value) return "?";
    if (std::isfinite(*value) && *value == std::trunc(*value) && std::fabs(*value) < 1e18) {
        return std::to_string(static_cast<int64_t>(*value));
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, *value);
    return std::string(text, result.ptr);
}

std::vector<PoolDevice> QueueScheduler::freeDevices(const std::vector<PoolDevice>& pool,
                                                    QueueDB& db, const QueueSnapshot& snapshot) {
    std::set<std::string> held;
    for (auto& row : RequestTable::inStates(db, {allocated, granted, reclaiming})) {
        if (row.udid) held.insert(std::move(*row.udid));
    }
    // One the queue booted for a turn that is over is wiped before it is offered again (unless
    // it was wiped warm, and the step forgets its boot).
    for (auto& boot : BootTable::ofFinishedTurns(db)) {
        if (!snapshot.warm.contains(boot.udid)) held.insert(std::move(boot.udid));
    }
    std::vector<PoolDevice> free;
    for (const auto& device : pool) {
        const auto state = snapshot.states.find(device.udid);
        // A booted simulator nobody here holds is in use by somebody else, unless the queue
        // wiped it and keeps it warm; one simctl does not list cannot be handed out.
        if (held.contains(device.udid) || snapshot.cliLeases.contains(device.udid) ||
            state == snapshot.states.end() ||
            (state->second == "Booted" && !isWarmFree(snapshot, device.udid))) {
            continue;
        }
        held.insert(device.udid);  // a simulator listed twice is still offered once
        free.push_back(device);
    }
    return free;
}

void QueueScheduler::offer(QueueDB& db, const QueueSnapshot& snapshot,
                           const std::vector<PoolDevice>& pool, double now) {
    auto free = freeDevices(pool, db, snapshot);
    // Offered and held simulators will be booted, so they count against the cap already.
    int64_t booted = snapshot.booted;
    for (const auto& row : RequestTable::inStates(db, {allocated, granted})) {
        const auto state = snapshot.states.find(row.udid.value_or(""));
        if (state == snapshot.states.end() || state->second != "Booted") ++booted;
    }
    if (snapshot.freePct && *snapshot.freePct < limits_.minFree) return;
    // A warm simulator is up already: it is handed out first, and even at the cap.
    std::stable_partition(free.begin(), free.end(),
                          [&](const PoolDevice& d) { return isWarmFree(snapshot, d.udid); });
    for (const auto& row : RequestTable::inStates(db, {queued})) {
        if (free.empty()) return;
        const bool room = booted < limits_.cap;
        const auto device = std::find_if(free.begin(), free.end(), [&](const PoolDevice& d) {
            return serves(d, row.kinds) && (room || isWarmFree(snapshot, d.udid));
        });
        if (device == free.end()) {
            if (!room && (free.empty() || !isWarmFree(snapshot, free.front().udid))) return;
            continue;  // later rows may want another kind
        }
        RequestTable::allocate(db, row.id, device->udid, now, now + limits_.claimTTL);
        if (!isWarmFree(snapshot, device->udid)) ++booted;
        free.erase(device);
    }
}

bool QueueScheduler::isWarmFree(const QueueSnapshot& snapshot, const std::string& udid) {
    const auto found = snapshot.warm.find(udid);
    return found != snapshot.warm.end() && (found->second == "ready" || found->second == "parked");
}

QueueScheduler::Work QueueScheduler::tick(QueueDB& db, const QueueSnapshot& snapshot) {
    const double now = clock_();
    Work work;

    RequestTable::expireUncheckedIn(
        db, now, "no check-in before the request's TTL; ask again if you still need a simulator");

    const auto unconfirmedReason = "the offered simulator was not confirmed within " +
                                   fmt(std::trunc(limits_.claimTTL)) + "s; ask again";
    for (const auto& row : RequestTable::unconfirmedOffers(db, now)) {
        RequestTable::finish(db, row.id, {allocated}, expired, now, unconfirmedReason);
        addPair(work.drops, row);
    }

    // Requests that no free simulator can serve wait for one to come back.
    const auto pool = devices_->pool();
    auto free = freeDevices(pool, db, snapshot);
    std::vector<RequestRow> waiters;
    for (auto& row : RequestTable::inStates(db, {queued})) {
        const auto device = std::find_if(free.begin(), free.end(),
                                         [&](const PoolDevice& d) { return serves(d, row.kinds); });
        if (device != free.end())
            free.erase(device);
        else
            waiters.push_back(std::move(row));
    }

    // Ended turns, the earliest end first: handed on to a waiter, or ended by the overtime cap.
    for (const auto& row : RequestTable::runOutTurns(db, now)) {
        const auto device = findDevice(pool, row.udid.value_or(""));
        auto waiter = waiters.end();
        if (device) {
            waiter = std::find_if(waiters.begin(), waiters.end(),
                                  [&](const RequestRow& w) { return serves(*device, w.kinds); });
        }
        const auto minutes = fmt(row.minutes);
        std::string reason;
        std::optional<std::string> nextAgent;
        if (waiter != waiters.end()) {
            const auto& who = waiter->agent;
            reason = "your " + minutes + " minutes ran out and " + who +
                     " was waiting; the simulator was wiped and handed on";
            nextAgent = who;
            waiters.erase(waiter);  // one reclaimed simulator per waiter
        } else if (now - row.leaseExpiresAt.value_or(now) > limits_.overtimeMax) {
            reason = "your " + minutes + " minutes ran out and the overtime cap of " +
                     fmt(std::trunc(limits_.overtimeMax)) + "s passed";
        } else {
            continue;  // overtime: nobody needs it yet
        }
        RequestTable::startReclaim(db, row.id, now, reason, nextAgent);
        addPair(work.reclaims, row);
        if (row.udid) {
            work.incidents.push_back(
                QueueIncident::reclaimed(row, device ? device->name : "", reason, now));
        }
    }

    // Wipes that never finished (the process doing them may have died) are started again.
    for (const auto& row : RequestTable::stuckWipes(db, now - kStuckWipeSeconds)) {
        RequestTable::restartReclaim(db, row.id, now);
        addPair(work.reclaims, row);
    }

    // Simulators the queue booted for turns that are over and that are still up: the boot
    // finished after the turn ended, and the process that booted it is gone.
    for (const auto& boot : BootTable::ofFinishedTurns(db)) {
        const auto shown = snapshot.states.find(boot.udid);
        if (RequestTable::isHeld(db, boot.udid) || snapshot.warm.contains(boot.udid) ||
            (shown != snapshot.states.end() && shown->second == "Shutdown")) {
            BootTable::forget(db, boot);  // another turn's now, or shut down already
            continue;
        }
        if (shown == snapshot.states.end() || shown->second != "Booted" ||
            snapshot.cliLeases.contains(boot.udid) ||
            (boot.wipeStarted && *boot.wipeStarted >= now - kStuckWipeSeconds)) {
            continue;
        }
        BootTable::startWipe(db, boot, now);
        work.leftBooted.push_back(boot);
        if (!boot.wipeStarted) {  // a retried wipe was recorded the first time
            const auto device = findDevice(pool, boot.udid);
            work.incidents.push_back(QueueIncident::wiped(boot.udid, device ? device->name : "",
                                                          boot.requestID, agentOf(db, boot), now));
        }
    }

    offer(db, snapshot, pool, now);
    tendWarm(db, snapshot, pool, work);
    return work;
}

void QueueScheduler::tendWarm(QueueDB& db, const QueueSnapshot& snapshot,
                              const std::vector<PoolDevice>& pool, Work& work) {
    using Action = QueueDevices::WarmAction;
    if (snapshot.warm.empty()) return;
    const auto settings = devices_->warm();
    const auto held = heldByUDID(db);
    int64_t parked = 0;
    for (const auto& [udid, phase] : snapshot.warm) {
        parked += (phase == "parked" || phase == "parking") && !held.contains(udid);
    }
    for (const auto& [udid, phase] : snapshot.warm) {
        const auto holder = held.find(udid);
        if (phase == "stale") {
            // A wipe cut short is the turn's: its stuck wipe is done again, cold.
            if (holder == held.end()) work.warm.emplace_back(udid, Action::repair);
            continue;
        }
        if (phase != "ready" && phase != "parked") continue;  // a live process is changing it
        if (holder != held.end()) {
            // A turn granted it and was cut short before it took it over; an offer waits for
            // its claim, and a wipe that just kept it booted for its end.
            if (holder->second.state == granted) work.warm.emplace_back(udid, Action::wake);
            continue;
        }
        const auto shown = snapshot.states.find(udid);
        const bool wanted = settings && settings->any() && findDevice(pool, udid) &&
                            shown != snapshot.states.end() && shown->second == "Booted";
        if (phase == "ready") {
            if (wanted && parked < settings->parked) {
                work.warm.emplace_back(udid, Action::park);
                ++parked;
            } else {
                work.warm.emplace_back(udid, Action::retire);
            }
        } else if (!wanted || parked > settings->parked) {
            work.warm.emplace_back(udid, Action::retire);
            --parked;
        }
    }
}

bool QueueScheduler::wantsWarm(const std::string& udid) noexcept {
    try {
        const auto settings = devices_->warm();
        if (!settings || !settings->any()) return false;
        const auto device = findDevice(devices_->pool(), udid);
        if (!device) return false;
        if (settings->handOn) {
            auto db = store_.connect();
            for (const auto& row : RequestTable::inStates(*db, {queued})) {
                if (serves(*device, row.kinds)) return true;
            }
        }
        // Room to park it: the others kept warm and not held count against the setting.
        const auto picture = snapshot();
        int64_t kept = 0;
        for (const auto& [other, phase] : picture.warm) {
            kept += other != udid && phase != "wiping" && phase != "retiring";
        }
        return kept < settings->parked;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> QueueScheduler::wipe(const std::string& udid, bool keepApps,
                                              const QueueDevices::StillOurs& stillOurs) {
    if (!wantsWarm(udid)) return devices_->release(udid, keepApps, stillOurs);
    return devices_->releaseWarm(udid, keepApps, stillOurs).steps;
}

QueueScheduler::Work QueueScheduler::tick(QueueDB& db, const Picture& picture) {
    if (picture.unsavedSince) QueueStore::saveSnapshot(db, picture.snapshot, *picture.unsavedSince);
    return tick(db, picture.snapshot);
}

void QueueScheduler::settle(const Work& work) noexcept {
    // Recorded before the wipes, which take minutes: the agent may call in meanwhile. A failure
    // to record costs the agent the explanation, never the step.
    try {
        IncidentLog::record(home(), work.incidents);
    } catch (...) {
    }
    for (const auto& [udid, id] : work.drops) devices_->dropLease(udid, id);
    for (const auto& [udid, id] : work.reclaims) {
        const std::string& requestID = id;  // a lambda may not capture a structured binding
        const std::string& device = udid;
        wipe(device, false, wipeGuard([&](QueueDB& db, double now) {
                 return RequestTable::stillWiping(db, requestID, device, now);
             }));
        try {
            store_.transaction([&](QueueDB& db) {
                RequestTable::endReclaim(db, requestID, clock_());
                QueueStore::clearSnapshot(db);
            });
        } catch (...) {
            // Left reclaiming: a later step retries the wipe.
        }
        devices_->dropLease(udid, id);
    }
    for (const auto& boot : work.leftBooted) {
        devices_->release(boot.udid, false, wipeGuard([&](QueueDB& db, double now) {
                              return BootTable::stillWiping(db, boot, now);
                          }));
        try {
            store_.transaction([&](QueueDB& db) {
                BootTable::forget(db, boot);
                QueueStore::clearSnapshot(db);
            });
        } catch (...) {
            // The next step sees it shut down and forgets it then.
        }
    }
    for (const auto& [udid, action] : work.warm) {
        const std::string& device = udid;
        devices_->tendWarm(udid, action, wipeGuard([&](QueueDB& db, double) {
                               return !RequestTable::isHeld(db, device);
                           }));
    }
    if (!work.warm.empty()) store_.clearSnapshot();
}

QueueDevices::StillOurs QueueScheduler::wipeGuard(
    std::function<bool(QueueDB&, double now)> check) const {
    return [this, check = std::move(check)] {
        try {
            return check(*store_.connect(), clock_());
        } catch (...) {
            return false;
        }
    };
}

QueueScheduler::Work QueueScheduler::step() {
    const auto taken = picture();
    return store_.transaction([&](QueueDB& db) { return tick(db, taken); });
}

void QueueScheduler::tick() {
    finish(step());
}

void QueueScheduler::finish(const Work& work) noexcept {
    settle(work);
    if (!work.freesSimulators()) return;
    // The wiped simulators are free now: offer them at once. Work this second pass finds is
    // left to later steps.
    try {
        step();
    } catch (...) {
        // The next step offers them.
    }
}

std::optional<double> QueueScheduler::estimate(QueueDB& db, const RequestRow& row, double now) {
    const auto serving = candidates(devices_->pool(), row.kinds);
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
        if (holding.state == granted) {
            freeAt.push_back(std::max(now, holding.leaseExpiresAt.value_or(now)));
        } else if (holding.state == allocated) {
            freeAt.push_back(now + limits_.claimTTL + holding.minutes * 60);
        } else {
            freeAt.push_back(now + kHandOverSeconds);
        }
    }
    for (const auto& ahead : RequestTable::queuedBefore(db, row.id)) {
        if (!anyServes(serving, ahead.kinds)) continue;
        std::sort(freeAt.begin(), freeAt.end());
        freeAt.front() += ahead.minutes * 60 + kHandOverSeconds;
    }
    return std::max(0.0, *std::min_element(freeAt.begin(), freeAt.end()) - now);
}

int64_t QueueScheduler::position(QueueDB& db, const RequestRow& row) {
    const auto serving = candidates(devices_->pool(), row.kinds);
    if (serving.empty()) return 1;
    int64_t ahead = 0;
    for (const auto& other : RequestTable::queuedBefore(db, row.id)) {
        if (anyServes(serving, other.kinds)) ++ahead;
    }
    return 1 + ahead;
}

}  // namespace kettle
