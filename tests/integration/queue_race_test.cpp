// Many agent processes at once on one queue database: 40 concurrent requests against a pool of
// 4 (and a queue that holds 32 waiting requests), and processes killed with SIGKILL in the
// middle of their operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <thread>

#include "base/json_file.h"
#include "platform/spawn.h"
#include "programs.h"
#include "queue/agent_queue.h"
#include "queue/queue_db.h"
#include "queue/simctl_queue_devices.h"
#include "queue_standin_fixture.h"
#include "temp_home.h"

namespace kettle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class QueueRaceTest : public QueueStandinFixture {
  protected:
    std::string database() const { return (harbor() / "queue.db").string(); }

    // Opens the database anew for each statement, so the test keeps no connection open while other
    // processes work. Two calls are not one snapshot: rows may change between them. Also used for
    // updates, whose result is ignored.
    std::vector<QueueRow> sql(const std::string& statement) {
        QueueDB db(database());
        return db.rows(statement);
    }

    /// No simulator is offered to, held by or being wiped for two requests, and every lease
    /// directory belongs to the request that holds its simulator.
    void expectOneHolderPerSimulator() {
        // Maps each simulator to the request that holds it. The rows and the lease directories are
        // read one after the other, so call this only when no `kettled` process is changing them.
        std::map<std::string, std::string> holders;
        for (const auto& row : sql("SELECT id, udid FROM requests WHERE state IN "
                                   "('allocated', 'granted', 'reclaiming')")) {
            // A row without a simulator counts as "", so two such rows in these states are
            // reported as a double holding.
            const auto udid = row.s("udid").value_or("");
            EXPECT_FALSE(holders.contains(udid)) << udid << " is held twice";
            holders[udid] = row.s("id").value_or("");
        }
        std::error_code error;
        // With the error code passed in, a missing `leases` folder gives an empty loop instead of
        // an exception.
        for (const auto& entry : fs::directory_iterator(harbor() / "leases", error)) {
            const auto udid = entry.path().filename().string();
            // A process killed while it claims or drops a lease leaves a hidden staging folder,
            // which is no lease.
            if (udid.starts_with('.')) continue;
            const auto lease = JSONFile::read(entry.path() / "lease.json");
            ASSERT_TRUE(lease) << "lease of " << udid << " has no lease.json";
            const auto holder = holders.find(udid);
            // Checked in one direction only: a lease needs a request, but a request without a
            // lease directory passes here.
            ASSERT_NE(holder, holders.end()) << "lease of " << udid << " held by no request";
            EXPECT_EQ(lease->value("request_id", ""), holder->second);
        }
    }
};

TEST_F(QueueRaceTest, FortyConcurrentRequestsOnFourSimulators) {
    SimctlQueueDevices(harbor()).initPool("iphone:4", 8);
    // Sized before the threads start and not resized afterwards. Each thread writes only its own
    // element, so no lock is needed.
    std::vector<ShellResult> results(40);
    std::vector<std::thread> agents;
    for (size_t n = 0; n < results.size(); ++n) {
        // `n` is copied because the loop changes it while the threads run; `results` can be taken
        // by reference because it outlives the joins.
        agents.emplace_back([&, n] {
            results[n] = runKettled({"sim", "request", "--agent", "agent-" + std::to_string(n),
                                     "--minutes", "30", "--no-boot"},
                                    240);
        });
    }
    for (auto& agent : agents) agent.join();

    // Four turns, the queue's 32 places, and four agents told to come back later.
    std::vector<int64_t> positions;
    std::set<std::string> grantedSimulators;
    int refused = 0;
    for (const auto& result : results) {
        const auto map = json::parse(result.stdoutText);
        // Only a refusal exits with 1. A queued request exits with 0 like a granted one, and the
        // two are told apart by their status text.
        if (result.status == 1) {
            EXPECT_EQ(map.at("error"),
                      "the queue is full (32 waiting); try again in a few minutes");
            ++refused;
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.stdoutText << result.stderrText;
        if (map.at("status") == "granted")
            grantedSimulators.insert(map.at("udid").get<std::string>());
        else if (map.at("status") == "queued")
            positions.push_back(map.at("position").get<int64_t>());
        else
            ADD_FAILURE() << map.dump();
    }
    // Being a set, it would shrink if two agents were granted the same simulator, so 4 means four
    // different ones.
    EXPECT_EQ(grantedSimulators.size(), 4u);
    EXPECT_EQ(refused, 4);
    std::sort(positions.begin(), positions.end());
    // After sorting, the positions must be exactly 1 to 32, so a repeated or skipped place fails
    // the comparison.
    std::vector<int64_t> expected(32);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(positions, expected);

    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM requests WHERE state = 'granted'").front().d("n"), 4);
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM requests WHERE state = 'queued'").front().d("n"), 32);
    // 4 granted and 32 queued make 36: the four refused requests must leave no row behind.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM requests").front().d("n"), 36);
    expectOneHolderPerSimulator();
    size_t leases = 0;
    // The helper has shown that each lease has its request; the count adds that all four grants
    // have a lease. Hidden staging folders count too, since no process was killed here that could
    // have left one.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(harbor() / "leases")) ++leases;
    EXPECT_EQ(leases, 4u);
}

TEST_F(QueueRaceTest, KilledProcessesLeaveASoundDatabaseAndAQueueThatMovesOn) {
    SimctlQueueDevices(harbor()).initPool("iphone:3", 8);
    AgentQueue::configured();  // the schema, before the first process is killed
    const auto kettled = (binDir() / "kettled").string();
    // The fixed seed repeats the random draws but not the whole run, because what a draw selects
    // depends on the rows present at that moment.
    std::mt19937 random(20250615);
    // Opened for reading and writing because the one descriptor serves as input, output and error
    // stream of the children.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devNull, 0);

    for (int round = 0; round < 3; ++round) {
        std::vector<pid_t> children;
        for (int n = 0; n < 12; ++n) {
            const auto agent = "agent-" + std::to_string(round) + "-" + std::to_string(n);
            std::vector<std::vector<std::string>> operations = {
                {"sim", "request", "--agent", agent, "--minutes", "5"},
                {"sim", "request", "--agent", agent, "--minutes", "5", "--no-boot"},
                {"queue"},
            };
            // Adds one release for each granted row and one check for each queued row: with 2
            // granted and 3 queued there are 8 operations to draw from. Children started earlier
            // in the round may still be running, so a chosen id can be out of date when its
            // command gets to it.
            for (const auto& row : sql("SELECT id FROM requests WHERE state = 'granted'")) {
                operations.push_back({"sim", "release", row.s("id").value_or("")});
            }
            for (const auto& row : sql("SELECT id FROM requests WHERE state = 'queued'")) {
                operations.push_back({"sim", "check", row.s("id").value_or("")});
            }
            const auto& chosen = operations[random() % operations.size()];
            int error = 0;
            const pid_t child =
                platform::spawnProcess(kettled, chosen, devNull, devNull, devNull, error);
            ASSERT_GT(child, 0) << error;
            children.push_back(child);
        }
        // The pauses of 0 to 59 ms add up, so later children live longer and the kills land at
        // different stages of their work. No child is reaped before all have been signalled, so a
        // pid cannot have passed to another process even if its child ended on its own.
        for (const pid_t child : children) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
            ::kill(child, SIGKILL);
        }
        // All children are reaped before the checks, so none of them still writes to the database.
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);

        // SQLite answers with a single row saying "ok" when it finds no damage.
        EXPECT_EQ(sql("PRAGMA integrity_check").front().s("integrity_check"), "ok");
        expectOneHolderPerSimulator();
    }
    ::close(devNull);

    // Let half an hour pass for every request: the next step expires, reclaims and wipes.
    sql("UPDATE requests SET created = created - 1800, last_seen = last_seen - 1800, "
        "expires_at = expires_at - 1800, allocated_at = allocated_at - 1800, "
        "granted_at = granted_at - 1800, lease_expires_at = lease_expires_at - 1800, "
        "reclaim_started = reclaim_started - 1800");
    // Listing the queue is enough to set off the clean-up. The turns were for 5 minutes, so a
    // shift of 1800 s puts their ends in the past; times that are NULL stay NULL in the
    // subtraction.
    const auto queue = runKettled({"queue"}, 240);
    ASSERT_EQ(queue.status, 0) << queue.stdoutText;
    EXPECT_TRUE(sql("SELECT id FROM requests WHERE state IN "
                    "('queued', 'allocated', 'granted', 'reclaiming')")
                    .empty());
    // Asked without --no-boot, so the grant also goes through booting a simulator after all the
    // kills.
    const auto fresh = runKettled({"sim", "request", "--agent", "fresh", "--minutes", "5"}, 240);
    ASSERT_EQ(fresh.status, 0) << fresh.stdoutText;
    EXPECT_EQ(json::parse(fresh.stdoutText).at("status"), "granted") << fresh.stdoutText;
    expectOneHolderPerSimulator();
}

TEST_F(QueueRaceTest, AReleaseKilledWhileRemovingItsLeaseLeavesNoLeaseWithoutItsFile) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "needs strace to stop the release at that moment";
    SimctlQueueDevices devices(harbor());
    devices.initPool("iphone:1", 8);
    const auto udid = devices.pool().front().udid;
    const auto asked =
        runKettled({"sim", "request", "--agent", "a", "--minutes", "5", "--no-boot"});
    const auto id = json::parse(asked.stdoutText).at("request_id").get<std::string>();

    // Killed when it removes the lease directory itself, after its lease.json.
    const auto lease = harbor() / "leases" / udid;
    // -P narrows the trace to calls on the lease path, so an rmdir elsewhere does not set off the
    // kill. If no rmdir touches that path, the release runs to its end. The result is not looked
    // at, as either course is acceptable.
    Shell::run(strace.string(),
               {"-qq", "-o", "/dev/null", "-P", lease.string(), "-e", "trace=rmdir", "-e",
                "inject=rmdir:signal=KILL", (binDir() / "kettled").string(), "sim", "release", id},
               120);
    // The directory may be gone or may still be whole; what must not remain is a directory without
    // its lease.json, which expectOneHolderPerSimulator() also rejects.
    EXPECT_TRUE(!fs::exists(lease) || fs::exists(lease / "lease.json"));
    // The pool has a single simulator, so a grant to `b` shows that the interrupted release did
    // not block it.
    const auto next = runKettled({"sim", "request", "--agent", "b", "--minutes", "5", "--no-boot"});
    EXPECT_EQ(json::parse(next.stdoutText).value("status", ""), "granted") << next.stdoutText;
}

TEST_F(QueueRaceTest, AReleaseWhileTheGrantBootsLeavesTheSimulatorShutDownAndFree) {
    // Set before any `kettled` starts, so that the children inherit it. A slow boot leaves time
    // for the release to arrive while the requesting call is still busy.
    home.setEnv("KETTLE_STANDIN_BOOT_SECONDS", "3");
    SimctlQueueDevices devices(harbor());
    devices.initPool("iphone:1", 8);
    AgentQueue::configured();  // the schema, for the first look at the rows
    const auto udid = devices.pool().front().udid;
    const auto kettled = (binDir() / "kettled").string();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devNull, 0);

    // The agent's call that booted it ends on its own, or is killed (a client's time-out).
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the booting call is killed" : "the booting call ends");
        // A different name in each pass, so the query below cannot pick up a row from the pass
        // before.
        const auto agent = std::string(killed ? "killed" : "kept");
        int error = 0;
        const pid_t asking =
            platform::spawnProcess(kettled, {"sim", "request", "--agent", agent, "--minutes", "5"},
                                   devNull, devNull, devNull, error);
        ASSERT_GT(asking, 0) << error;
        std::string id;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Watches the database instead of waiting for the call to return, because the row turns
        // `granted` while that call is still booting the simulator.
        while (id.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& row : sql("SELECT id FROM requests WHERE state = 'granted' AND agent "
                                       "= '" +
                                       agent + "'")) {
                id = row.s("id").value_or("");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(id.empty());
        // Killed before the release starts, so in this pass the release deals with a boot whose
        // caller is gone.
        if (killed) ::kill(asking, SIGKILL);
        const auto released = runKettled({"sim", "release", id}, 240);
        EXPECT_EQ(json::parse(released.stdoutText).value("status", ""), "released")
            << released.stdoutText;
        ::waitpid(asking, nullptr, 0);

        // Looked at only after the requesting process has been reaped; before that, its boot could
        // still change the state.
        EXPECT_EQ(SimctlQueueDevices::stateOf(udid), "Shutdown");
        const auto next = runKettled(
            {"sim", "request", "--agent", "next-" + agent, "--minutes", "5", "--no-boot"}, 120);
        const auto map = json::parse(next.stdoutText);
        EXPECT_EQ(map.value("status", ""), "granted") << next.stdoutText;
        // Gives the only simulator back, so the next pass can be granted it too.
        runKettled({"sim", "release", map.value("request_id", "")}, 120);
    }
    ::close(devNull);
}

TEST_F(QueueRaceTest, ALateReleaseLeavesTheNextHoldersSimulatorAlone) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "needs strace to slow the release down";
    SimctlQueueDevices devices(harbor());
    devices.initPool("iphone:1", 8);
    AgentQueue::configured();
    const auto udid = devices.pool().front().udid;
    // Returns the request id whether the request was granted or queued, as both answers carry one.
    auto ask = [&](const std::string& agent) {
        const auto asked =
            runKettled({"sim", "request", "--agent", agent, "--minutes", "1", "--no-boot"}, 120);
        return json::parse(asked.stdoutText).at("request_id").get<std::string>();
    };
    // The order matters: the pool has one simulator, so `a` gets it and `b` waits behind.
    const auto first = ask("a");
    const auto next = ask("b");

    // A's release is slowed (every program it starts waits 3 s); meanwhile A's time runs out
    // and B checks in, which may end A's turn and boot the simulator for B.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int error = 0;
    // -f makes strace follow child processes as well, and the delay is in microseconds. The pid is
    // that of strace, which stays until the programs it follows have ended, so the waitpid below
    // covers the entire release.
    const pid_t releasing =
        platform::spawnProcess(strace.string(),
                               {"-f", "-qq", "-o", "/dev/null", "-e", "trace=execve", "-e",
                                "inject=execve:delay_enter=3000000",
                                (binDir() / "kettled").string(), "sim", "release", first},
                               devNull, devNull, devNull, error);
    ASSERT_GT(releasing, 0) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // Stops early once a row is `reclaiming` and gives up after 4 s. Nothing is asserted here: the
    // steps below run whichever state was reached.
    while (std::chrono::steady_clock::now() < deadline &&
           sql("SELECT id FROM requests WHERE state = 'reclaiming'").empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Puts the end of A's turn one second in the past, in Unix seconds, instead of waiting out its
    // real minute.
    sql("UPDATE requests SET lease_expires_at = strftime('%s', 'now') - 1 WHERE id = '" + first +
        "'");
    // Runs while the slowed release may still be under way, so the answer can differ from run to
    // run and is checked only if it is "granted".
    const auto checked = json::parse(runKettled({"sim", "check", next}, 120).stdoutText);
    ::waitpid(releasing, nullptr, 0);
    ::close(devNull);

    // Whenever B was told "granted", its simulator is up: A's wipe never shut it down.
    if (checked.value("status", "") == "granted") {
        EXPECT_EQ(SimctlQueueDevices::stateOf(udid), "Booted");
    }
    // The late release has ended by now, so whatever the first check said, B must hold the
    // simulator and find it booted.
    const auto after = json::parse(runKettled({"sim", "check", next}, 120).stdoutText);
    EXPECT_EQ(after.value("status", ""), "granted") << after.dump();
    EXPECT_EQ(SimctlQueueDevices::stateOf(udid), "Booted");
}

}  // namespace
}  // namespace kettle::testing
