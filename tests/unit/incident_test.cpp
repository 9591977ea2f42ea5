// Incidents: simulators taken from under their users, recorded by the queue (and, in
// governor_test, by the governor), handed to the turn they hit once, shown in the overview, and
// kept in a bounded file that is read as one others may have written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/regular_file.h"
#include "queue_fakes.h"
#include "sim/incident_log.h"

namespace kettle::testing {
namespace {

using Cause = SimIncident::Cause;

// Builds an incident with no request id and no agent set, so tests that use it make the queue find
// the affected turn from the simulator and the time alone. The time is in seconds since 1970, and
// plain small numbers such as 0 or 1 do as well.
SimIncident governorShutdown(const std::string& udid, double at) {
    SimIncident incident;
    incident.udid = udid;
    incident.name = "Harbor iPhone";
    incident.at = fromSecondsSince1970(at);
    incident.cause = Cause::lowMemory;
    incident.reason = "Kettle shut down " + udid + ": the Mac was low on memory.";
    incident.figures = {{"memory_free_pct", 9}, {"memory_floor_pct", 20}};
    return incident;
}

class IncidentTest : public QueueTest {
  protected:
    // The scheduler's own home, so the tests read and write the same incident file as the queue
    // under test.
    std::filesystem::path harbor() { return queue.scheduler().home(); }
};

// Each row sets up one turn, lets a single scheduler tick take its simulator away, and then
// compares the stored incident with what status() tells the turn. The stored reason and the
// delivered text must be the same string.
TEST_F(IncidentTest, EachQueueCauseIsRecordedAndHandedToTheTurnItHitOnce) {
    struct Case {
        const char* name;
        bool waiter;      // an agent waits for the simulator
        // Passed negated to insertGranted(), so 1 means the turn ended one second ago and 0 means
        // it ends just now.
        double endedAgo;  // seconds since the turn ran out
        bool leftBooted;  // the turn is over, the simulator the queue booted still up
        Cause cause;
        const char* reasonPart;
    };
    // With someone waiting, one second past the end is enough to lose the simulator. With nobody
    // waiting the turn may run over, so that row uses 901 seconds, one more than the cap of 900.
    const Case cases[] = {
        {"reclaimed for a waiter", true, 1, false, Cause::reclaimed,
         "your 30 minutes ran out and next was waiting"},
        {"reclaimed past the overtime cap", false, 901, false, Cause::reclaimed,
         "the overtime cap of 900s passed"},
        {"wiped after its turn", false, 0, true, Cause::wiped, "whose turn is over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        // The rows share one fixture, and an incident left by the row before would break the count
        // of one below.
        std::filesystem::remove(IncidentLog::file(harbor()));
        fake->add(1);
        const auto turn = insertGranted("holder", udidNumber(1), 30, -c.endedAgo);
        fake->setState(udidNumber(1), "Booted");
        if (c.leftBooted) {
            // The boots row ties the running simulator to this turn. Without it nothing would show
            // that the queue was the one that booted it.
            sql("INSERT INTO boots (udid, request_id, asked_at) VALUES (?, ?, ?)",
                {udidNumber(1), turn, now});
            sql("UPDATE requests SET state = 'released', ended_at = ? WHERE id = ?", {now, turn});
            // The SQL above changes the queue's database alone; the fake keeps its own leases,
            // which must go too for the turn to be over on both sides.
            fake->leases.clear();
        }
        if (c.waiter) insertQueued("next");
        queue.scheduler().tick();

        const auto kept = IncidentLog::load(harbor());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].cause, c.cause);
        EXPECT_EQ(kept[0].udid, udidNumber(1));
        EXPECT_EQ(kept[0].name, "Harbor iPhone 17 Pro 1");
        EXPECT_EQ(kept[0].requestID, turn);
        EXPECT_EQ(kept[0].agent, "holder");
        EXPECT_NE(kept[0].reason.find(c.reasonPart), std::string::npos) << kept[0].reason;

        // Reading the status is what delivers the incident: the first call carries it, and the
        // second, with nothing else changed, no longer does. This holds for the released turn of
        // the last row as well.
        const auto first = queue.status(turn);
        ASSERT_TRUE(first.contains("incident")) << first.dump();
        EXPECT_EQ(first["incident"], kept[0].reason);
        EXPECT_FALSE(queue.status(turn).contains("incident"));
        // A later step, and a wipe retried, record nothing more.
        now += 400;
        queue.scheduler().tick();
        EXPECT_EQ(IncidentLog::load(harbor()).size(), 1u);
    }
}

// These incidents name no turn, so the queue has to match them by simulator and by the time the
// turn held it. Of the three recorded, one is too early, one is for the other simulator, and just
// the one at now + 10 fits.
TEST_F(IncidentTest, AGovernorShutdownReachesOnlyTheTurnThatHeldTheSimulatorThen) {
    fake->add(1);
    fake->add(2);
    const auto turn = queue.request("holder", 30, {"iphone"}, "", true);
    ASSERT_EQ(turn["status"], "granted");
    const std::string id = turn["request_id"];
    const std::string udid = turn["udid"];
    // The queue chooses which of the two simulators to grant, so the other one is worked out from
    // the answer.
    const std::string other = udid == udidNumber(1) ? udidNumber(2) : udidNumber(1);
    // record() returns an error when it fails, so a false result means the incidents were stored.
    ASSERT_FALSE(IncidentLog::record(
        harbor(), {governorShutdown(udid, now - 60),  // before it
                   governorShutdown(other, now + 5), governorShutdown(udid, now + 10)}));
    // Moves the clock past the shutdown at now + 10, so it lies inside the turn and in the past
    // when check() runs.
    now += 20;
    const auto checked = queue.check(id, true, true);
    ASSERT_TRUE(checked.contains("incident")) << checked.dump();
    const std::string told = checked["incident"];
    EXPECT_NE(told.find("Kettle shut down " + udid), std::string::npos) << told;
    EXPECT_NE(told.find("Your turn goes on: boot it again (xcrun simctl boot " + udid + ")"),
              std::string::npos)
        << told;
    EXPECT_EQ(checked["status"], "granted");  // the keys it always had are unchanged
    // Delivery is shared by check(), status() and wait(): once one of them has told the turn, the
    // others stay silent.
    EXPECT_FALSE(queue.status(id).contains("incident"));
    EXPECT_FALSE(queue.wait(id, 1, true).contains("incident"));

    // A second shutdown in the same turn is news again, at whichever call comes next.
    ASSERT_FALSE(IncidentLog::record(harbor(), {governorShutdown(udid, now + 1)}));
    // The clock passes the new incident's time again. Delivery is kept per incident, so having
    // told the turn of the first shutdown does not silence the second.
    now += 5;
    EXPECT_TRUE(queue.wait(id, 1, true).contains("incident"));
    EXPECT_FALSE(queue.status(id).contains("incident"));
}

// Of 25 incidents, U0 to U24, the overview keeps the last 20, oldest first: U5 comes at index 0
// and U24 at index 19.
TEST_F(IncidentTest, TheOverviewShowsTheRecentOnesWithoutTheirDeliveries) {
    std::vector<SimIncident> many;
    for (int i = 0; i < 25; ++i) {
        auto incident = governorShutdown("U" + std::to_string(i), now + i);
        // Filled in on purpose: the check that delivered_to is absent would prove little if there
        // had been no deliveries to leave out.
        incident.deliveredTo = {"req_x"};
        many.push_back(incident);
    }
    ASSERT_FALSE(IncidentLog::record(harbor(), many));
    const auto overview = queue.overview().map(false);
    ASSERT_EQ(overview["incidents"].size(), 20u);
    EXPECT_EQ(overview["incidents"][0]["udid"], "U5");
    EXPECT_EQ(overview["incidents"][19]["udid"], "U24");
    EXPECT_EQ(overview["incidents"][19]["cause"], "low_memory");
    EXPECT_EQ(overview["incidents"][19]["figures"]["memory_free_pct"], 9);
    EXPECT_FALSE(overview["incidents"][19].contains("delivered_to"));
}

// Three batches of 70 make 210 incidents, U0 to U209. The ten oldest fall out, which leaves U10 to
// U209.
TEST(IncidentLogTest, KeepsTheLast200) {
    TempHome home;
    std::filesystem::create_directories(home.path());
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<SimIncident> incidents;
        for (int i = 0; i < 70; ++i) {
            // The times start again at 0 in every batch, so the expected first and last entries
            // show that the cut follows the order of recording, not the time stamps.
            incidents.push_back(governorShutdown("U" + std::to_string(batch * 70 + i), i));
        }
        ASSERT_FALSE(IncidentLog::record(home.path(), incidents));
    }
    const auto kept = IncidentLog::load(home.path());
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front().udid, "U10");
    EXPECT_EQ(kept.back().udid, "U209");
}

// A missing folder is an error for record(), which must not create it. The other tests therefore
// make the home folder before they record.
TEST(IncidentLogTest, NothingIsRecordedWhereNoQueueLives) {
    TempHome home;
    const auto absent = home.path() / "no-harbor";
    EXPECT_TRUE(IncidentLog::record(absent, {governorShutdown("U", 0)}));
    EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(IncidentLogTest, AHostileFileReadsAsNoneOrOnlyItsSoundEntries) {
    const auto good = toJSON(governorShutdown("GOOD", 0)).dump();
    // Makes an entry that is sound but for one key, so that its refusal can be put down to that
    // key. The value is JSON text, which lets a row supply the wrong type as well as a bad value.
    auto with = [&](const char* key, const std::string& value) {
        auto json = toJSON(governorShutdown("BAD", 0));
        json[key] = nlohmann::json::parse(value);
        return json.dump();
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> make;
        std::vector<std::string> udids;
    };
    // The FIFO has no writer, so a loader that simply opened it for reading would block the test
    // instead of returning nothing.
    const Case cases[] = {
        {"not JSON", [](const auto& file) { writeText(file, "{{{"); }, {}},
        {"not a list", [&](const auto& file) { writeText(file, good); }, {}},
        {"too large",
         [&](const auto& file) {
             writeText(file, "[" + good + "," + std::string(IncidentLog::maxFileBytes, ' ') + "]");
         },
         {}},
        {"a link to a sound file",
         [&](const auto& file) {
             // The target holds a sound list, so an empty result here means the link itself was
             // refused.
             writeText(file.parent_path() / "elsewhere.json", "[" + good + "]");
             std::filesystem::create_symlink("elsewhere.json", file);
         },
         {}},
        {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, {}},
        {"unsound entries beside a sound one",
         [&](const auto& file) {
             // The sound entry comes last, after an unknown cause, an overlong reason, a figure
             // that is text, 17 deliveries, a time that is text and a bare number. load() must
             // skip those and carry on to reach it.
             writeText(file,
                       "[" + with("cause", R"("meteor")") + "," +
                           with("reason", "\"" + std::string(5000, 'x') + "\"") + "," +
                           with("figures", R"({"booted": "many"})") + "," +
                           with("delivered_to",
                                nlohmann::json(std::vector<std::string>(17, "req_a")).dump()) +
                           "," + with("at", R"("yesterday")") + ",42," + good + "]");
         },
         {"GOOD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::filesystem::create_directories(home.path());
        c.make(IncidentLog::file(home.path()));
        std::vector<std::string> udids;
        for (const auto& incident : IncidentLog::load(home.path())) udids.push_back(incident.udid);
        EXPECT_EQ(udids, c.udids);
        // Recording replaces whatever was there, never writing through it.
        ASSERT_FALSE(IncidentLog::record(home.path(), {governorShutdown("NEW", 1)}));
        // Looks at the last entry alone, because a sound entry already in the file may stay ahead
        // of the new one.
        EXPECT_EQ(IncidentLog::load(home.path()).back().udid, "NEW");
        // True for the symlink row alone. One entry in the log means the target's list was not
        // merged in, and GOOD still in the target means the link was replaced, not followed.
        if (std::filesystem::exists(home.path() / "elsewhere.json")) {
            EXPECT_EQ(IncidentLog::load(home.path()).size(), 1u);
            EXPECT_NE(readRegularFile(home.path() / "elsewhere.json")->find("GOOD"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kettle::testing
