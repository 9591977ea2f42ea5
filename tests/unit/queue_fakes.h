#pragma once
// A fake simulator side and a fixture with a hand-driven clock for the queue's unit tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "queue/agent_queue.h"
#include "temp_home.h"

namespace kettle::testing {

/// "00000000-0000-0000-0000-0000000000NN".
inline std::string udidNumber(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return text;
}

inline PoolDevice poolDevice(int n, const std::string& kind, const std::string& type) {
    return {.udid = udidNumber(n),
            .name = "Harbor " + type + " " + std::to_string(n),
            .kind = kind,
            .type = type,
            .runtime = std::nullopt,
            .slim = std::nullopt};
}

/// Records what the queue asks of the simulators; booting and wiping change `picture`.
struct FakeDevices : QueueDevices {
    QueueSnapshot picture;
    std::vector<PoolDevice> devices;
    std::map<std::string, std::string> leases;  // udid → request id
    std::set<std::string> foreignLeases;        // udids whose lease a tool outside the queue holds
    std::vector<std::string> calls;
    std::optional<std::string> bootFailure;
    std::function<void()> whileBooting;  // runs before a boot completes
    std::function<void()> whileWiping;   // runs before a wipe's destructive step
    int snapshots = 0;

    /// Adds a shut-down pool simulator.
    void add(int n, const std::string& kind = "iphone", const std::string& type = "iPhone 17 Pro") {
        devices.push_back(poolDevice(n, kind, type));
        picture.states[udidNumber(n)] = "Shutdown";
    }
    void setState(const std::string& udid, const std::string& state) {
        picture.states[udid] = state;
        picture.booted = 0;
        for (const auto& [id, s] : picture.states) picture.booted += s == "Booted";
    }

    QueueSnapshot snapshot() override {
        ++snapshots;
        return picture;
    }
    std::vector<PoolDevice> pool() override { return devices; }
    std::optional<std::string> boot(const std::string& udid) override {
        calls.push_back("boot " + udid);
        if (auto during = std::exchange(whileBooting, nullptr)) during();
        if (!bootFailure) setState(udid, "Booted");
        return bootFailure;
    }
    std::vector<std::string> release(const std::string& udid, bool keepApps,
                                     const StillOurs& stillOurs) override {
        calls.push_back("release " + udid + (keepApps ? " keep-apps" : ""));
        if (auto during = std::exchange(whileWiping, nullptr)) during();
        if (!stillOurs()) {
            calls.push_back("stopped " + udid);
            return {"stopped"};
        }
        setState(udid, "Shutdown");
        return {"shut down"};
    }
    bool writeLease(const std::string& udid, const std::string& agent,
                    const std::string& requestID) override {
        calls.push_back("lease " + udid + " " + agent);
        auto [at, inserted] = leases.emplace(udid, requestID);
        return inserted || at->second == requestID;
    }
    std::optional<std::string> leaseRequest(const std::string& udid) override {
        const auto lease = leases.find(udid);
        if (lease == leases.end() || foreignLeases.contains(udid)) return std::nullopt;
        return lease->second;
    }
    void dropLease(const std::string& udid, const std::string& requestID) override {
        if (auto at = leases.find(udid); at != leases.end() && at->second == requestID) {
            leases.erase(at);
        }
    }

    // Keeping simulators warm: `warmSettings` is the pool's warm object (none: every turn ends
    // with a shutdown); a warm simulator shows in `picture.warm`.
    std::optional<PoolWarm> warmSettings;

    std::optional<PoolWarm> warm() override { return warmSettings; }
    WarmRelease releaseWarm(const std::string& udid, bool, const StillOurs& stillOurs) override {
        calls.push_back("release warm " + udid);
        if (auto during = std::exchange(whileWiping, nullptr)) during();
        if (!stillOurs()) {
            calls.push_back("stopped " + udid);
            return {{"stopped"}, false};
        }
        picture.warm[udid] = "ready";
        return {{"kept booted"}, true};
    }
    void takeWarm(const std::string& udid) override {
        if (picture.warm.erase(udid) > 0) calls.push_back("take warm " + udid);
    }
    void tendWarm(const std::string& udid, WarmAction action, const StillOurs& stillFree) override {
        static constexpr const char* names[] = {"park", "wake", "retire", "repair"};
        calls.push_back(std::string(names[static_cast<int>(action)]) + " " + udid);
        if (action == WarmAction::wake) picture.warm.erase(udid);
        if (action == WarmAction::repair) picture.warm[udid] = "ready";
        if (!stillFree()) return;
        if (action == WarmAction::park) picture.warm[udid] = "parked";
        if (action == WarmAction::retire) {
            picture.warm.erase(udid);
            setState(udid, "Shutdown");
        }
    }
};

/// A queue on a scratch database, the fake devices and a clock that only moves when told.
/// The description of the UserError `body` throws, or "(nothing thrown)".
inline std::string thrown(const std::function<void()>& body) {
    try {
        body();
    } catch (const UserError& error) {
        return error.description;
    }
    return "(nothing thrown)";
}

class QueueTest : public ::testing::Test {
  protected:
    static constexpr double kStart = 1'750'000'000;  // 2025-06-15T15:06:40Z

    TempHome home;
    double now = kStart;
    double wall = 0;
    std::vector<double> sleeps;
    std::shared_ptr<FakeDevices> fake = std::make_shared<FakeDevices>();
    AgentQueue queue = makeQueue();

    AgentQueue makeQueue() {
        AgentQueue made((home.path() / "harbor" / "queue.db").string(), fake,
                        [this] { return now; }, 8, 20);
        made.scheduler().limits().snapshotTTL = 0;  // every step sees the fake's current picture
        made.setWaitClock([this] { return wall; },
                          [this](double seconds) {
                              sleeps.push_back(seconds);
                              wall += seconds;
                          });
        return made;
    }

    std::string dbPath() { return queue.scheduler().store().dbPath(); }

    /// The stored row as SQLite gives it, column by column.
    QueueRow row(const std::string& id) {
        auto rows = sql("SELECT * FROM requests WHERE id = ?", {id});
        if (rows.empty()) throw UserError("unknown request_id " + id);
        return rows.front();
    }
    std::string state(const std::string& id) { return row(id).s("state").value_or(""); }

    /// A fresh fake and queue over an empty requests and boots table, for each case of a table.
    void startAfresh() {
        fake = std::make_shared<FakeDevices>();
        queue = makeQueue();
        sql("DELETE FROM requests");
        sql("DELETE FROM boots");
    }

    std::vector<QueueRow> sql(const std::string& statement,
                              const std::vector<QueueValue>& params = {}) {
        QueueDB db(dbPath());
        return db.rows(statement, params);
    }

    /// Inserts a queued request directly, as an earlier process would have.
    std::string insertQueued(const std::string& agent,
                             const std::string& kindsJSON = R"(["iphone"])", double minutes = 30,
                             double checkInDeadline = 40) {
        const auto id = "req_" + agent;
        sql("INSERT INTO requests (id, agent, kinds, purpose, minutes, state, created, last_seen, "
            "expires_at) VALUES (?, ?, ?, '', ?, 'queued', ?, ?, ?)",
            {id, agent, kindsJSON, minutes, now, now, now + checkInDeadline});
        return id;
    }

    /// Inserts a granted turn on `udid` ending `endsIn` seconds from now.
    std::string insertGranted(const std::string& agent, const std::string& udid, double minutes,
                              double endsIn, const std::string& kindsJSON = R"(["iphone"])") {
        const auto id = "req_" + agent;
        sql("INSERT INTO requests (id, agent, kinds, purpose, minutes, state, created, last_seen, "
            "udid, allocated_at, granted_at, lease_expires_at) "
            "VALUES (?, ?, ?, '', ?, 'granted', ?, ?, ?, ?, ?, ?)",
            {id, agent, kindsJSON, minutes, now, now, udid, now, now, now + endsIn});
        fake->leases[udid] = id;
        return id;
    }
};

}  // namespace kettle::testing
