// The governor's pass against a fake world and a fake clock: the slimming table and its
// windows, priorities, shutdowns, CPU, baselines, history, audio, the state file and its
// heartbeat.
#include "governor/governor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "base/atomic_file.h"
#include "base/json_file.h"
#include "fake_governor_world.h"
#include "governor/slim_decision.h"
#include "memory/baselines.h"
#include "memory/savings_history.h"
#include "settings/config.h"
#include "settings/service_category.h"
#include "sim/incident_log.h"
#include "temp_home.h"

namespace kettle {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The defaults stand for a decision with no error that starts nothing, so a table row spells out
// the two flags just where an attempt may begin.
SlimDecision decision(SlimStatus status, int64_t remaining,
                      std::optional<std::string> error = std::nullopt, bool mayStart = false,
                      bool retry = false) {
    return {status, remaining, std::move(error), mayStart, retry};
}

// The rows overlap on purpose. The excluded case also has a failed record and an attempt in
// flight, so it passes only if exclusion is looked at before either of them; the empty label list
// is tried against the same two.
TEST(GovernorSlimDecision, FirstMatchingRowWins) {
    const std::vector<std::string> labels{"a", "b", "c"};
    // The last field holds the labels the attempt was made with. The decision compares it with the
    // labels wanted now, and an equal set in another order counts as a different list.
    const SlimRecord slim{SlimStatus::slim, 0, std::nullopt, labels};
    // Two labels remain here against three wanted, so a result of 2 can come only from the record
    // and a result of 3 only from the label list.
    const SlimRecord failed{SlimStatus::failed, 2, "2 overrides did not take", labels};
    const SlimRecord oldSlim{SlimStatus::slim, 0, std::nullopt, {"a"}};
    const SlimRecord oldFailed{SlimStatus::failed, 1, "boom", {"a"}};
    const SlimRecord reordered{SlimStatus::slim, 0, std::nullopt, {"c", "b", "a"}};
    struct Case {
        std::string name;
        bool excluded;
        std::vector<std::string> labels;
        bool pidKnown;
        // Null means no attempt is on record. The pointers refer to the locals above, which
        // outlive the table.
        const SlimRecord* record;
        bool inFlight;
        SlimDecision expected;
    };
    const auto pending = SlimStatus::pending;
    // The last two arguments are whether an attempt may start and whether it is a retry. A slim
    // record with other labels gives true and false, a failed one true and true; while an attempt
    // is in flight both stay false, and the record still supplies the count and the error.
    const std::vector<Case> cases{
        {"excluded", true, labels, true, &failed, true, decision(SlimStatus::excluded, 3)},
        {"nothing to disable", false, {}, true, &failed, true, decision(SlimStatus::disabled, 0)},
        {"launchd_sim unknown", false, labels, false, nullptr, false, decision(pending, 3)},
        {"in flight with a record", false, labels, true, &failed, true,
         decision(SlimStatus::slimming, 2, "2 overrides did not take")},
        {"in flight", false, labels, true, nullptr, true, decision(SlimStatus::slimming, 3)},
        {"slim", false, labels, true, &slim, false, decision(SlimStatus::slim, 0)},
        {"failed", false, labels, true, &failed, false,
         decision(SlimStatus::failed, 2, "2 overrides did not take", true, true)},
        {"other labels, slim", false, labels, true, &oldSlim, false,
         decision(SlimStatus::slim, 0, std::nullopt, true, false)},
        {"other labels, failed", false, labels, true, &oldFailed, false,
         decision(SlimStatus::failed, 1, "boom", true, true)},
        {"same labels in another order", false, labels, true, &reordered, false,
         decision(SlimStatus::slim, 0, std::nullopt, true, false)},
        {"no record", false, labels, true, nullptr, false, {pending, 3, std::nullopt, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decideSlim(c.excluded, c.labels, c.pidKnown, c.record, c.inFlight), c.expected)
            << c.name;
    }
}

// Each test gets its own home directory, world and clock. Time moves when a test advances it, so
// windows of minutes are checked without waiting. A test sets up the world and the config, runs
// passes, then reads the returned state, the calls the world noted, the log and the files in the
// home.
class GovernorTest : public ::testing::Test {
  protected:
    GovernorTest() : world_(std::make_shared<testing::FakeGovernorWorld>(home_.support())) {}

    // Built on first use, so a test can write its config and boot simulators before the governor
    // exists. A test that resets the pointer gets a governor with no memory of earlier passes at
    // the next call.
    Governor& governor() {
        if (!governor_) {
            governor_ = std::make_unique<Governor>(world_, [this](std::string_view line) {
                // Background items may log while the test's thread reads, so both sides take this
                // lock.
                std::lock_guard guard(logMutex_);
                log_.emplace_back(line);
            });
        }
        return *governor_;
    }

    /// One pass, after which every background item it started has finished.
    DaemonState tick() {
        // The state is taken before the wait. What a background item achieves is therefore seen in
        // the state of the next pass, which is why many tests tick twice before they look at a
        // slimming result.
        auto state = governor().tick();
        governor().waitForBackgroundWork();
        return state;
    }

    DaemonState tickAfter(milliseconds step) {
        world_->advance(step);
        return tick();
    }

    /// Writes config.json with a modification time of its own, so the governor sees a change.
    void writeConfig(const std::function<void(Config&)>& change) {
        // Starts from the defaults each time, so a second call in a test drops what the first one
        // set unless it sets it again.
        Config config;
        change(config);
        const auto file = home_.support() / "config.json";
        ASSERT_FALSE(config.save(file));
        // Two writes could otherwise share a timestamp. The counter puts the first one second
        // ahead of now, the second two seconds, and so on.
        std::filesystem::last_write_time(
            file, std::filesystem::file_time_type::clock::now() + seconds(++configVersion_));
    }

    std::vector<std::string> logged() {
        std::lock_guard guard(logMutex_);
        return log_;
    }

    // Takes the world's lock because slimming is recorded from background work. Counting is the
    // way the tests tell that no new attempt was started, as the status alone may come from an old
    // record.
    size_t slimCalls() {
        std::lock_guard guard(world_->mutex);
        return world_->slimCalls.size();
    }

    /// The simulators slimming was asked for, in order.
    std::vector<std::string> slimmed() {
        std::lock_guard guard(world_->mutex);
        std::vector<std::string> udids;
        for (const auto& call : world_->slimCalls) udids.push_back(call.first);
        return udids;
    }

    /// The mark `kettled calibrate` leaves while it measures `udid`.
    void markCalibrating(const std::string& udid, TimePoint until) {
        // The text is put together by hand and the udid is not escaped, so it must hold no quotes
        // or backslashes.
        testing::writeText(home_.support() / "calibrating.json",
                           R"({"udid": ")" + udid + R"(", "until": ")" + iso8601(until) + R"("})");
    }

    // The labels of a default config. A test that changes the categories has to work out its own
    // list.
    const std::vector<std::string> labels_ = Config{}.labelsToDisable();
    // Declared before the world, whose constructor takes a path inside this directory; members are
    // initialised in the order of declaration.
    testing::TempHome home_;
    std::shared_ptr<testing::FakeGovernorWorld> world_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    int configVersion_ = 0;
    // Declared last so that it is destroyed first: the log callback uses the mutex and the vector
    // above, and they must still exist while the governor shuts down.
    std::unique_ptr<Governor> governor_;
};

TEST_F(GovernorTest, SlimsOnlyAfterEightSecondsAndReportsTheAttempt) {
    world_->boot("A", 100, 5.0, {101, 102});
    world_->holdSlims = true;

    // The simulator has been up for 5 s, which is under the limit, so the pass must report all
    // labels as remaining and ask for nothing.
    auto state = tick();
    ASSERT_EQ(state.simulators.size(), 1u);
    EXPECT_EQ(state.simulators[0].slim, SlimStatus::pending);
    EXPECT_EQ(state.simulators[0].labelsRemaining, static_cast<int64_t>(labels_.size()));
    EXPECT_EQ(slimCalls(), 0u);

    world_->advance(milliseconds(3001));  // up 8.001 s
    // This pass starts the attempt but reports what it found before that, hence still pending. The
    // next one sees the attempt in flight. Both call the governor directly, because the fixture's
    // tick() would wait for an attempt that is being held.
    state = governor().tick();
    EXPECT_EQ(state.simulators[0].slim, SlimStatus::pending);
    state = governor().tick();
    EXPECT_EQ(state.simulators[0].slim, SlimStatus::slimming);
    // Has to come before the wait, which would otherwise not return while the attempt is held.
    world_->releaseSlims();
    governor().waitForBackgroundWork();
    EXPECT_EQ(slimCalls(), 1u);
    EXPECT_EQ(world_->slimCalls[0], std::pair(std::string("A"), labels_));

    state = tick();
    EXPECT_EQ(state.simulators[0].slim, SlimStatus::slim);
    EXPECT_EQ(state.simulators[0].labelsRemaining, 0);
    // Pid 100 counts along with its two children, at the default 1000 bytes each, which gives 3
    // processes and 3000 bytes.
    EXPECT_EQ(state.simulators[0].processes, 3);
    EXPECT_EQ(state.simulators[0].memoryBytes, 3000);
    EXPECT_EQ(slimCalls(), 1u);
    const auto lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "slimming Phone A (A) with " + std::to_string(labels_.size()) + " labels"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Phone A: slim"), lines.end());
}

TEST_F(GovernorTest, MemoryIsSummedOverEachSimulatorsWholeTreeOnly) {
    world_->boot("A", 100, 20.0, {101, 102}, 1000);
    world_->boot("B", 200, 20.0, {201}, 50);
    {
        std::lock_guard guard(world_->mutex);
        // Its parent is 101, not the simulator's root, so it is found only if the walk goes below
        // the direct children. Its 7 bytes show up in the sum: 3 * 1000 + 7 = 3007.
        world_->procs[103] = {103, 101, "helper", 7, 0, world_->clock};       // A's grandchild
        world_->procs[300] = {300, 1, "Xcode", 1'000'000, 0, world_->clock};  // nobody's
    }
    const auto state = tick();
    ASSERT_EQ(state.simulators.size(), 2u);
    EXPECT_EQ(state.simulators[0].processes, 4);
    EXPECT_EQ(state.simulators[0].memoryBytes, 3007);
    EXPECT_EQ(state.simulators[1].memoryBytes, 100);
    // Only the simulators' trees are measured, not the whole process table.
    std::lock_guard guard(world_->mutex);
    auto roots = world_->footprintRootsAsked;
    // Sorted because the order in which the roots are asked for is not part of what is checked.
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<int32_t>{100, 200}));
}

TEST_F(GovernorTest, FailedAttemptIsRetriedNoSoonerThanAMinuteLater) {
    world_->boot("A", 100, 20.0);
    // The one label left over becomes labelsRemaining 1, and the text becomes the slimError and an
    // error alert in each later pass.
    world_->slimResult = {{"x"}, "1 overrides did not take"};
    tick();
    ASSERT_EQ(slimCalls(), 1u);

    struct Step {
        int64_t afterMs;
        size_t attempts;
    };
    // The failure was recorded at the first pass's time; passes come every 5 s or so.
    for (const auto& step :
         std::vector<Step>{{5000, 1}, {50'000, 1}, {4999, 1}, {1, 2}, {30'000, 2}, {30'000, 3}}) {
        // The passes fall at 5, 55, 59.999, 60, 90 and 120 s. The second attempt comes at exactly
        // 60 s, so the limit itself is already late enough, and the third at 120 s, counted from
        // the second failure and not from the first.
        const auto state = tickAfter(milliseconds(step.afterMs));
        EXPECT_EQ(slimCalls(), step.attempts) << step.afterMs;
        // Holds in the passes that start a new attempt too, as they still report the record of the
        // one before.
        EXPECT_EQ(state.simulators[0].slim, SlimStatus::failed);
        EXPECT_EQ(state.simulators[0].labelsRemaining, 1);
        EXPECT_EQ(state.simulators[0].slimError, "1 overrides did not take");
        ASSERT_FALSE(state.alerts.empty());
        EXPECT_EQ(state.alerts.back().kind, LimitAlert::Kind::error);
    }
}

TEST_F(GovernorTest, ChangedLabelListRestartsAtOnce) {
    world_->boot("A", 100, 20.0);
    tick();
    ASSERT_EQ(slimCalls(), 1u);
    // A narrower list no longer equals the one in the record. The new attempt starts 100 ms after
    // the first one, so the minute between retries of a failure must not apply to it.
    writeConfig([](Config& config) { config.slimCategories = {"search"}; });
    const auto state = tickAfter(milliseconds(100));
    EXPECT_EQ(state.simulators[0].slim, SlimStatus::slim);  // the record of the old list
    ASSERT_EQ(slimCalls(), 2u);
    EXPECT_EQ(world_->slimCalls[1].second,
              Config::load(home_.support() / "config.json").labelsToDisable());
    const auto lines = logged();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               // Tests for a prefix: rfind with position 0 can match only at the
                               // start. The rest of the line is left open.
                               return line.rfind(
                                          "config loaded: slim=true categories=search "
                                          "priority=nice",
                                          0) == 0;
                           }),
              lines.end());
    // The record now carries the new list, so nothing further is due. This would catch a governor
    // that kept the old labels and slimmed again in each pass.
    tickAfter(milliseconds(100));
    EXPECT_EQ(slimCalls(), 2u);
}

TEST_F(GovernorTest, RebootGivesANewKeyAndDropsTheOldRecord) {
    world_->boot("A", 100, 20.0);
    tick();
    EXPECT_EQ(tick().simulators[0].slim, SlimStatus::slim);
    // Up for 2 s, so no attempt starts. The pass still matters, because it is the one in which the
    // record for pid 100 has to go.
    world_->boot("A", 200, 2.0);  // a new launchd_sim, too fresh to slim
    EXPECT_EQ(tickAfter(milliseconds(10)).simulators[0].slim, SlimStatus::pending);
    world_->boot("A", 100, 30.0);  // the old pid again: its record is gone
    EXPECT_EQ(tickAfter(milliseconds(10)).simulators[0].slim, SlimStatus::pending);
    // One attempt from the first pass and one from the last. A record that had survived the reboot
    // would have reported slim and left the count at 1.
    EXPECT_EQ(slimCalls(), 2u);
}

TEST_F(GovernorTest, PrioritiesAreAppliedOncePerPidAndMode) {
    world_->boot("A", 100, 20.0, {101, 102});
    // The process still counts as throttled, so the total is 3 although only two values change.
    world_->nice[102] = 15;  // already lower than the level: kept
    auto state = tick();
    EXPECT_EQ(state.simulators[0].throttledProcesses, 3);
    EXPECT_EQ(world_->nice, (std::map<int32_t, int>{{100, 10}, {101, 10}, {102, 15}}));
    // Kept as a reference for the next pass. The test does not fix how many calls a first pass
    // makes, just that a second one adds none.
    const int calls = world_->priorityCalls;

    state = tick();
    EXPECT_EQ(state.simulators[0].throttledProcesses, 3);
    EXPECT_EQ(world_->priorityCalls, calls);  // steady state: no system call

    world_->boot("A", 100, 20.0, {101, 102, 103});  // a new service process
    EXPECT_EQ(tick().simulators[0].throttledProcesses, 4);
    EXPECT_EQ(world_->nice[103], 10);

    // The same four pids are handled again, because what was done to them is remembered together
    // with the mode it was done for.
    writeConfig([](Config& config) { config.priorityMode = PriorityMode::background; });
    EXPECT_EQ(tick().simulators[0].throttledProcesses, 4);
    EXPECT_EQ(world_->background, (std::set<int32_t>{100, 101, 102, 103}));

    // 104 appears in the very pass that finds the mode switched off. It must be missing from the
    // set of cleared processes, which shows that undoing goes by what was applied and not by what
    // is running.
    world_->boot("A", 100, 20.0, {101, 102, 103, 104});  // never touched by Kettle
    writeConfig([](Config& config) { config.priorityMode = PriorityMode::off; });
    EXPECT_EQ(tick().simulators[0].throttledProcesses, 0);
    EXPECT_TRUE(world_->background.empty());
    EXPECT_EQ(world_->clearedBackground, (std::set<int32_t>{100, 101, 102, 103}));
    // Undoing happens once as well: a second pass in the off mode makes no further calls.
    const int offCalls = world_->priorityCalls;
    tick();
    EXPECT_EQ(world_->priorityCalls, offCalls);
}

TEST_F(GovernorTest, NiceTakesBackTheBackgroundBandKettleGaveFirst) {
    writeConfig([](Config& config) { config.priorityMode = PriorityMode::background; });
    world_->boot("A", 100, 20.0, {101});
    EXPECT_EQ(tick().simulators[0].throttledProcesses, 2);
    // 102 joins after the background pass, so the governor has no note of having touched it.
    world_->boot("A", 100, 20.0, {101, 102});
    world_->background.insert(102);  // put there by someone else: not Kettle's to take back
    writeConfig([](Config& config) { config.priorityMode = PriorityMode::nice; });
    // All three get nice 10 and count as throttled, including 102, which keeps the background band
    // it came with. Only 100 and 101 have theirs taken back.
    EXPECT_EQ(tick().simulators[0].throttledProcesses, 3);
    EXPECT_EQ(world_->background, std::set<int32_t>{102});
    EXPECT_EQ(world_->clearedBackground, (std::set<int32_t>{100, 101}));
    EXPECT_EQ(world_->nice, (std::map<int32_t, int>{{100, 10}, {101, 10}, {102, 10}}));
}

// At 20 s up it would be slimmed and lowered at once if it were not excluded, so zero calls of
// both kinds show the exclusion at work.
TEST_F(GovernorTest, ExcludedSimulatorIsLeftAlone) {
    writeConfig([](Config& config) { config.excludedUDIDs = {"A"}; });
    world_->boot("A", 100, 20.0, {101});
    const auto state = tick();
    EXPECT_EQ(state.simulators[0].slim, SlimStatus::excluded);
    EXPECT_EQ(state.simulators[0].throttledProcesses, 0);
    EXPECT_EQ(world_->priorityCalls, 0);
    EXPECT_EQ(slimCalls(), 0u);
}

TEST_F(GovernorTest, SimulatorBeingCalibratedIsLeftAloneUntilItsMarkLapses) {
    writeConfig([](Config& config) {
        config.maxBootedSimulators = 1;
        config.enforceMaxBooted = true;
    });
    // B has been up longer. Over the cap the newest simulator is the one to go, so without the
    // mark A would be chosen; with it the choice must fall on B.
    world_->boot("B", 200, 300.0, {201});
    world_->boot("A", 100, 100.0, {101});  // the newest, and within its sampling window
    markCalibrating("A", world_->clock + seconds(60));

    const auto state = tick();
    ASSERT_EQ(state.simulators.size(), 2u);
    EXPECT_EQ(state.simulators[1].slim, SlimStatus::excluded);
    EXPECT_EQ(state.simulators[1].throttledProcesses, 0);
    EXPECT_EQ(slimmed(), std::vector<std::string>{"B"});
    // A is 100 s up, inside the 90 to 150 s window, and B at 300 s is past it. An empty file
    // therefore means that the marked simulator was passed over.
    EXPECT_TRUE(Baselines::load(home_.support() / "baselines.json").samples.empty());
    {
        std::lock_guard guard(world_->mutex);
        EXPECT_FALSE(world_->nice.contains(100) || world_->nice.contains(101));
        // The cap is kept by the one simulator that may go.
        EXPECT_EQ(world_->shutdowns, std::vector<std::string>{"B"});
    }

    // The calibration was killed and its mark lapses: the daemon takes the simulator back.
    tickAfter(seconds(60));
    // The clock now stands exactly at the mark's end, and the mark no longer holds. In that one
    // pass A is slimmed, lowered in priority and, as the newest, shut down for the cap.
    EXPECT_EQ(slimmed(), (std::vector<std::string>{"B", "A"}));
    std::lock_guard guard(world_->mutex);
    EXPECT_EQ(world_->nice[100], 10);
    EXPECT_EQ(world_->shutdowns, (std::vector<std::string>{"B", "A"}));
}

TEST_F(GovernorTest, BootedCapShutsDownOnceWhileTheAlertRepeats) {
    writeConfig([](Config& config) {
        config.maxBootedSimulators = 1;
        config.enforceMaxBooted = true;
    });
    world_->boot("A", 100, 300.0);
    world_->boot("B", 200, 100.0);
    // A non-zero status makes the shutdown fail. The failure is logged, but in these three passes
    // it does not lead to a second request, while both alerts appear each time.
    world_->shutdownResult = {1, "", "Unable to shutdown", false};
    for (int pass = 0; pass < 3; ++pass) {
        const auto state = tickAfter(seconds(5));
        ASSERT_GE(state.alerts.size(), 2u);
        EXPECT_EQ(state.alerts[0].kind, LimitAlert::Kind::tooMany);
        EXPECT_EQ(state.alerts[1], (LimitAlert{LimitAlert::Kind::shutDown,
                                               "Shut down Phone B to stay within 1 simulators."}));
    }
    EXPECT_EQ(world_->shutdowns, std::vector<std::string>{"B"});
    const auto lines = logged();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "shutting down Phone B (B): over the booted cap"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "shutdown of B failed: Unable to shutdown"),
              lines.end());
}

// Runs each case in the same fixture, so every trace of the one before has to be cleared first. B,
// up for 100 s against 300 s, is the newest and is the one shut down whatever the cause.
TEST_F(GovernorTest, EachShutdownIsRecordedForTheAgentThatHeldTheSimulator) {
    using Cause = SimIncident::Cause;
    using Figures = std::map<std::string, int64_t>;
    struct Case {
        const char* name;
        std::function<void(Config&)> config;
        int64_t freePercent;
        int shutdownStatus;
        std::optional<Cause> cause;  // nothing: no incident
        Figures figures;
        std::string reasonPart;
    };
    const std::vector<Case> cases = {
        {"booted cap",
         [](Config& c) {
             c.maxBootedSimulators = 1;
             c.enforceMaxBooted = true;
         },
         50, 0, Cause::bootedCap, Figures{{"booted", 2}, {"max_booted", 1}, {"memory_bytes", 1000}},
         ": 2 simulators were booted, more than the limit of 1,"},
        {"low memory", [](Config& c) { c.shutDownOnLowMemory = true; }, 10, 0, Cause::lowMemory,
         Figures{{"memory_free_pct", 10}, {"memory_floor_pct", 20}, {"memory_bytes", 1000}},
         ": the Mac had 10% of its memory free, below the floor of 20%,"},
        {"shutdown failed",
         [](Config& c) { c.shutDownOnLowMemory = true; },
         10,
         1,
         std::nullopt,
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Incidents are loaded from this directory. Emptying it lets the size check below count
        // this case alone.
        const auto harbor = world_->queueHome();
        std::filesystem::remove_all(harbor);
        std::filesystem::create_directories(harbor);
        // A new governor does not remember the last shutdown. With the old one, the limit of one
        // low-memory shutdown a minute would hold back the third case, since the clock does not
        // move between cases.
        governor_.reset();
        world_->deviceList.clear();
        world_->shutdowns.clear();
        writeConfig(c.config);
        // The cap case uses 50, well above the floor of 20, so that low memory cannot be the cause
        // there.
        world_->machineInfo.memoryAvailablePercent = static_cast<int32_t>(c.freePercent);
        world_->shutdownResult = {c.shutdownStatus, "", "", false};
        world_->boot("A", 100, 300.0);
        world_->boot("B", 200, 100.0);
        tick();
        ASSERT_EQ(world_->shutdowns, std::vector<std::string>{"B"});
        const auto kept = IncidentLog::load(harbor);
        // A shutdown that was asked for but failed leaves no incident, even though the world did
        // record the request.
        if (!c.cause) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].cause, *c.cause);
        EXPECT_EQ(kept[0].udid, "B");
        EXPECT_EQ(kept[0].at, world_->now());
        // memory_bytes is what B itself used: one process at the default 1000 bytes, not the sum
        // over both simulators.
        EXPECT_EQ(kept[0].figures, c.figures);
        EXPECT_EQ(
            kept[0].reason.rfind("Kettle shut down Phone B (B) at " + iso8601(world_->now()), 0),
            0u)
            << kept[0].reason;
        EXPECT_NE(kept[0].reason.find(c.reasonPart), std::string::npos) << kept[0].reason;
    }
}

TEST_F(GovernorTest, ShutdownDoesNotWaitBehindSlimming) {
    writeConfig([](Config& config) {
        config.maxBootedSimulators = 4;
        config.enforceMaxBooted = true;
    });
    // Each of the eight simulators below is at least 20 s up and so gets an attempt, and none of
    // these can finish until they are released. With a cap of 4, four shutdowns are due in the
    // same pass.
    world_->holdSlims = true;
    // More slimming attempts than the background work has threads, all held up.
    for (int i = 0; i < 8; ++i) world_->boot("S" + std::to_string(i), 100 * (i + 1), 20.0 + i);
    // Calls the governor directly, since the fixture's tick() would wait for the held attempts.
    const auto state = governor().tick();
    ASSERT_EQ(
        std::count_if(state.alerts.begin(), state.alerts.end(),
                      [](const auto& alert) { return alert.kind == LimitAlert::Kind::shutDown; }),
        4);
    // Must succeed while slimming is still held. If shutdowns shared the occupied threads, the
    // four would not arrive before the release.
    EXPECT_TRUE(world_->awaitShutdowns(4));
    world_->releaseSlims();
    governor().waitForBackgroundWork();
    EXPECT_EQ(slimCalls(), 8u);
}

TEST_F(GovernorTest, LowMemoryShutsDownAtMostOnceAMinute) {
    writeConfig([](Config& config) { config.shutDownOnLowMemory = true; });
    // The default floor is 20, so 10 keeps the low-memory alert up in every pass, whether or not a
    // shutdown is allowed.
    world_->machineInfo.memoryAvailablePercent = 10;
    world_->boot("A", 100, 300.0);
    world_->boot("B", 200, 100.0);
    struct Step {
        int64_t afterMs;
        bool removeB;
        bool notice;
    };
    // The passes fall at 0, 5, 60, 60.001 and 60.002 s. Here the minute must be exceeded, unlike
    // the retry of a failed slimming, which may come at exactly 60 s.
    for (const auto& step : std::vector<Step>{{0, false, true},
                                              {5000, false, false},
                                              {55'000, false, false},  // exactly 60 s: not yet
                                              {1, true, true},
                                              {1, false, false}}) {
        // The fake keeps B in its list after the shutdown, so the test takes it out; A is then the
        // one left to choose.
        if (step.removeB) {
            std::lock_guard guard(world_->mutex);
            std::erase_if(world_->deviceList, [](const Device& d) { return d.udid == "B"; });
        }
        const auto state = tickAfter(milliseconds(step.afterMs));
        ASSERT_FALSE(state.alerts.empty());
        EXPECT_EQ(state.alerts[0].kind, LimitAlert::Kind::lowMemory) << step.afterMs;
        // The first alert reports the low memory and the second the shutdown, so a single alert
        // means that nothing was shut down in this pass.
        EXPECT_EQ(state.alerts.size(), step.notice ? 2u : 1u) << step.afterMs;
    }
    // After B went, A was the victim 60.001 s after the first shutdown.
    EXPECT_EQ(world_->shutdowns, (std::vector<std::string>{"B", "A"}));
}

TEST_F(GovernorTest, CPUPercentOverTwoSnapshotsLeavesARestartedProcessOut) {
    world_->boot("A", 100, 20.0, {101, 102});
    EXPECT_EQ(tick().simulators[0].cpuPercent, 0);  // nothing to compare with yet
    {
        std::lock_guard guard(world_->mutex);
        world_->procs[100].cpuNanos += 500'000'000;
        world_->procs[101].cpuNanos += 1'500'000'000;
        world_->procs[102].cpuNanos += 9'000'000'000;
        world_->procs[102].startTime = world_->clock;  // restarted: its time is not comparable
    }
    const auto state = tickAfter(milliseconds(2000));
    // 0.5 s + 1.5 s of processor time over 2 s of clock time is 100 %. Had the 9 s of pid 102 been
    // counted, the result would be 550 %.
    EXPECT_DOUBLE_EQ(state.simulators[0].cpuPercent, 100.0);
}

TEST_F(GovernorTest, UncalibratedIsSortedAndDistinct) {
    world_->boot("A", 100, 20.0, {}, 1000, "iOS 26.5", "iPhone-17-Pro");
    world_->boot("B", 200, 20.0, {}, 1000, "iOS 26.1", "iPhone-16e");
    world_->boot("C", 300, 20.0, {}, 1000, "iOS 26.5", "iPhone-17-Pro");
    // Has a baseline for its runtime, though measured on another device type, and is not listed. B
    // has the device type of that baseline but another runtime, and is listed: the runtime is what
    // has to match.
    world_->boot("D", 400, 20.0, {}, 1000, "iOS 27.2", "iPad");
    Baselines baselines;
    baselines.add({"iOS 27.2", "iPhone-16e", "", 1, 1, world_->clock, "calibrate"});
    ASSERT_FALSE(baselines.save(home_.support() / "baselines.json"));
    EXPECT_EQ(tick().uncalibrated,
              (std::vector<std::string>{"iOS 26.1 iPhone-16e", "iOS 26.5 iPhone-17-Pro"}));
}

TEST_F(GovernorTest, ObservesAStockBaselineBetween90And150SecondsAfterBoot) {
    writeConfig([](Config& config) { config.slimEnabled = false; });  // stays stock
    // One second short of the window. The passes below come at 90 s, which is already inside, and
    // at 95 s, where the boot has had its sample.
    world_->boot("A", 100, 89.0, {101}, 1'000'000);
    tick();
    EXPECT_TRUE(Baselines::load(home_.support() / "baselines.json").samples.empty());
    tickAfter(seconds(1));
    tickAfter(seconds(5));  // once per boot
    const auto samples = Baselines::load(home_.support() / "baselines.json").samples;
    ASSERT_EQ(samples.size(), 1u);
    // An empty profile marks a stock sample, one taken with no services disabled.
    EXPECT_EQ(samples[0].profile, "");
    EXPECT_EQ(samples[0].bytes, 2'000'000);
    EXPECT_EQ(samples[0].processes, 2);
    EXPECT_EQ(samples[0].source, "observed");

    // Well inside the window, so only the override set on the next line can keep it from being
    // sampled.
    world_->boot("B", 200, 100.0);
    world_->disabled = std::set<std::string>{*ServiceCategory::managedLabels().begin()};
    tick();  // overrides of Kettle's: neither stock nor cleanly slim
    // At exactly 150 s the window is closed. B is still at 100 s in this pass and the override is
    // gone, yet the count must stay at 1: a boot gets one look, even when that look gave no
    // sample.
    world_->boot("C", 300, 150.0);
    world_->disabled = std::set<std::string>{};
    tick();  // too late
    EXPECT_EQ(Baselines::load(home_.support() / "baselines.json").samples.size(), 1u);
}

TEST_F(GovernorTest, AnObservationNeverWritesOverBaselinesItCannotRead) {
    writeConfig([](Config& config) { config.slimEnabled = false; });  // stays stock
    const auto file = home_.support() / "baselines.json";
    // Cut off in the middle, so it does not parse. Taking it for an empty list and saving the new
    // sample would wipe out what could still be rescued by hand, so the bytes must stay as they
    // are.
    const std::string unreadable = R"({"samples": [{"runtime": "iOS 26.1", "bytes": 1},)";
    ASSERT_FALSE(replaceFileAtomically(file, unreadable));
    world_->boot("A", 100, 100.0);
    tick();
    EXPECT_EQ(readFile(file), unreadable);
    const auto log = logged();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return line.ends_with("not stored: could not read the baselines in " + file.string());
    }));

    // A bad sample costs only itself: the good one stays beside the new one.
    const BaselineSample good{"iOS 26.5", "iPad", "", 7, 1, world_->clock, "calibrate"};
    // The second entry has nothing but a runtime. Unlike the cut-off text this parses as JSON, so
    // the file can be read and only that entry is dropped when it is saved again.
    auto json = nlohmann::json{{"samples", {good, {{"runtime", "iOS 26.1"}}}}};
    ASSERT_FALSE(replaceFileAtomically(file, json.dump()));
    // Needed because A has used up its one observation in the attempt that was not stored. The
    // single new sample is B's; one from A as well would make three.
    world_->boot("B", 200, 100.0);
    tick();
    const auto samples = Baselines::load(file).samples;
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], good);
    EXPECT_EQ(samples[1].deviceType, "iPhone-17-Pro");
}

TEST_F(GovernorTest, HistoryPointHoldsASumOfEstimatesPast64Bits) {
    Baselines baselines;
    // Each simulator uses 1000 bytes, so each estimate is this value less 1000. Two of them
    // together exceed 64 bits, and the point must hold the largest value, not a wrapped, negative
    // one.
    const int64_t most = std::numeric_limits<int64_t>::max();
    baselines.add({"iOS 26.1", "iPhone-17-Pro", "", most, 4, world_->clock, "calibrate"});
    ASSERT_FALSE(baselines.save(home_.support() / "baselines.json"));
    world_->boot("A", 100, 20.0);
    world_->boot("B", 200, 20.0);
    tick();
    // A minute has passed, so another history point is due. At 81 s up both are still short of the
    // 90 s at which a sample of their own could be taken.
    tickAfter(seconds(61));  // both slim now
    const auto points = SavingsHistory::load(TimePoint{}, home_.support() / "history.jsonl");
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back().sims, 2);
    EXPECT_EQ(points.back().saved, most);
}

TEST_F(GovernorTest, SlimSampleOnlyWhenExactlyTheWantedServicesAreDisabled) {
    const std::set<std::string> wanted(labels_.begin(), labels_.end());
    const auto& managed = ServiceCategory::managedLabels();
    // Looks for a label that Kettle manages but the default config does not ask for. The assertion
    // below stops the test if there is none, as the wider set could not be built.
    const auto other = std::find_if(managed.begin(), managed.end(), [&](const std::string& label) {
        return !wanted.contains(label);
    });
    ASSERT_NE(other, managed.end());
    auto wider = wanted;
    wider.insert(*other);
    auto fewer = wanted;
    fewer.erase(fewer.begin());
    auto withForeign = wanted;
    // A label outside the managed set says nothing about what Kettle did, so it must not prevent a
    // sample.
    withForeign.insert("com.example.not-kettles");
    struct Case {
        const char* name;
        std::optional<std::set<std::string>> disabled;
        bool sampled;
    };
    const std::vector<Case> cases{
        {"exactly the wanted ones", wanted, true},
        {"and an override that is not Kettle's", withForeign, true},
        // Slimmed before the categories were narrowed: the old overrides stay until an unslim.
        {"a wider set of before", wider, false},
        {"one missing", fewer, false},
        {"unreadable", std::nullopt, false},
    };
    const auto file = home_.support() / "baselines.json";
    int32_t pid = 100;
    // Earlier simulators stay booted while later cases run. They add nothing, having had their one
    // look, and the newest is the last in the state.
    for (const auto& [name, disabled, sampled] : cases) {
        const auto udid = "S" + std::to_string(pid);
        // Up for 85 s: late enough to be slimmed in the next pass and too early to be sampled,
        // which happens 5 s later at exactly 90 s.
        world_->boot(udid, pid, 85.0);
        tick();  // slims it
        {
            std::lock_guard guard(world_->mutex);
            // Set after slimming has finished, so that the pass at 90 s finds this set, whatever
            // the attempt itself left behind.
            world_->disabled = disabled;
        }
        const auto before = Baselines::load(file).samples.size();
        const auto state = tickAfter(seconds(5));
        // Slim in every case, because the status comes from the record of the attempt. The sample
        // depends on what is really disabled at that moment, and this is why the two can differ.
        EXPECT_EQ(state.simulators.back().slim, SlimStatus::slim) << name;
        const auto samples = Baselines::load(file).samples;
        ASSERT_EQ(samples.size(), before + (sampled ? 1 : 0)) << name;
        if (sampled) {
            // The profile ties the sample to the label list, so that figures for one choice of
            // services are not mixed with those for another.
            EXPECT_EQ(samples.back().profile, Baselines::profileHash(labels_)) << name;
        }
        pid += 10;
    }
}

TEST_F(GovernorTest, SlimSimulatorGetsAnEstimateAgainstTheStockBaseline) {
    Baselines baselines;
    // A stock figure of 5000 bytes. The slim simulator has two processes of 1000 bytes each, which
    // leaves 5000 - 2000 = 3000 as the estimate.
    baselines.add({"iOS 26.1", "iPhone-17-Pro", "", 5000, 4, world_->clock, "calibrate"});
    ASSERT_FALSE(baselines.save(home_.support() / "baselines.json"));
    world_->boot("A", 100, 20.0, {101});
    EXPECT_FALSE(tick().simulators[0].estimatedSavedBytes);  // not slim yet
    const auto state = tickAfter(seconds(61));
    EXPECT_EQ(state.simulators[0].estimatedSavedBytes, 3000);
    EXPECT_EQ(state.estimatedSavedBytes(), 3000);
    // The stock sample covers the runtime, so nothing is left to calibrate; the list is present
    // but empty.
    EXPECT_TRUE(state.uncalibrated->empty());
}

TEST_F(GovernorTest, HistoryIsDueOnceAMinuteAndPrunedAtMinuteZero) {
    const auto file = home_.support() / "history.jsonl";
    auto points = [&] { return SavingsHistory::load(TimePoint{}, file).size(); };
    // An old point that only a prune drops.
    SavingsHistory::append({world_->clock - seconds(700'000), 1, 1}, file);
    world_->boot("A", 100, 20.0);
    // Moves the first pass out of minute zero, in which it would have pruned the old point at
    // once.
    world_->advance(seconds(61));  // the fake clock starts at 08:00:00 UTC; now 08:01:01

    auto state = tick();
    EXPECT_EQ(points(), 2u);
    ASSERT_TRUE(state.savings24h && state.savings7d);  // from the first point on
    EXPECT_EQ(state.savings24h->activeMinutes, 1);
    // 59 s after the first point nothing is added. One second later, at exactly 60 s, the next one
    // is due.
    EXPECT_EQ(tickAfter(seconds(59)).savings24h->activeMinutes, 1);
    EXPECT_EQ(points(), 2u);
    EXPECT_EQ(tickAfter(seconds(1)).savings24h->activeMinutes, 2);
    EXPECT_EQ(points(), 3u);

    state = tickAfter(seconds(58 * 60 + 29));  // 09:00:30: the point, then the prune
    // Three before, one added and the old one dropped, so the size stays the same. The total of 3
    // active minutes below shows that the new point was written and not merely skipped.
    EXPECT_EQ(points(), 3u);
    EXPECT_EQ(state.savings7d->activeMinutes, 3);
}

TEST_F(GovernorTest, AudioOfShutDownSimulatorsFollowsTheSetting) {
    // Two simulators that are shut down. X is excluded, so only S may have its audio routed.
    world_->deviceList = {{"S", "Off", "iOS 26.1", "Shutdown", "default", "/data/S", "t", "", ""},
                          {"X", "Kept", "iOS 26.1", "Shutdown", "default", "/data/X", "t", "", ""}};
    writeConfig([](Config& config) {
        config.suppressAudio = true;
        config.excludedUDIDs = {"X"};
    });
    world_->driverLoaded = true;
    const auto record = home_.support() / "audio-routed.json";
    tick();
    EXPECT_EQ(world_->routedPaths, std::set<std::string>{"/data/S"});
    // The file lists the simulators whose audio was rerouted, which tells the governor later whose
    // setting to put back.
    EXPECT_EQ(*JSONFile::read(record), nlohmann::json::array({"S"}));
    world_->boot("B", 100, 20.0);
    world_->outputs["/data/B"] = "BuiltInSpeakerDevice";
    const auto state = tick();
    EXPECT_EQ(state.simulators[0].audioOutput, "BuiltInSpeakerDevice");
    // B is running and still plays through the speaker. A new route takes hold at the next boot,
    // so it is reported as pending.
    EXPECT_EQ(state.simulators[0].audioRoutePending, true);

    // This also lifts the exclusion of X, since the config is written anew from the defaults. X
    // was never rerouted and needs nothing undone.
    writeConfig([](Config& config) { config.suppressAudio = false; });
    EXPECT_EQ(tick().simulators[0].audioRoutePending, false);
    EXPECT_TRUE(world_->routedPaths.empty());
    // The record is emptied but the file remains, holding an empty array.
    EXPECT_EQ(*JSONFile::read(record), nlohmann::json::array());
    const auto lines = logged();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Off: audio goes to Kettle Silence from next boot"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Off: audio follows the Mac's default output again from next boot"),
              lines.end());
}

TEST_F(GovernorTest, DeletedConfigBringsTheDefaultsBack) {
    // Has to differ from the default, or the last check would pass without the config having been
    // read again.
    writeConfig([](Config& config) { config.pollSeconds = 2; });
    tick();
    EXPECT_EQ(governor().pollSeconds(), 2);
    std::filesystem::remove(home_.support() / "config.json");
    tick();
    EXPECT_EQ(governor().pollSeconds(), Config{}.pollSeconds);
}

// While a pass is stuck, the heartbeat rewrites the last finished state with two extra times, so
// that a reader can tell a slow daemon from a dead one. The pass runs on its own thread, held
// where it lists the devices.
TEST_F(GovernorTest, APassThatRunsLongSaysSoInTheStateFile) {
    const auto file = home_.support() / "state.json";
    governor().heartbeat();  // no state of its own yet
    EXPECT_FALSE(DaemonState::load(file));
    const auto first = tick();
    world_->advance(seconds(60));
    governor().heartbeat();  // no pass under way
    EXPECT_EQ(DaemonState::load(file), first);

    world_->holdListing = true;
    std::thread pass([this] { governor().tick(); });
    ASSERT_TRUE(world_->awaitListing());
    // The fake clock has not moved since the pass began, so this is also its starting time.
    const auto started = world_->now();
    auto expected = first;
    expected.passStartedAt = started;
    struct Step {
        int64_t afterMs;
        std::optional<int64_t> heartbeatAfter;  ///< seconds after the pass started
    };
    // Once a poll interval (5 s) at most, counted from the pass's start, then from the last word.
    for (const auto& step :
         std::vector<Step>{{4999, std::nullopt}, {1, 5}, {3000, 5}, {2000, 10}}) {
        // The heartbeat is called at 4.999, 5, 8 and 10 s. It writes at 5 and at 10; at 8 s only
        // three seconds have gone by since the last write, so the file keeps saying 5.
        world_->advance(milliseconds(step.afterMs));
        governor().heartbeat();
        if (step.heartbeatAfter) expected.heartbeatAt = started + seconds(*step.heartbeatAfter);
        EXPECT_EQ(DaemonState::load(file), step.heartbeatAfter ? expected : first) << step.afterMs;
    }
    // Must come before the join, which would otherwise wait for a pass that is held for good.
    world_->releaseListing();
    pass.join();
    const auto after = DaemonState::load(file);
    ASSERT_TRUE(after);
    // Stamped with the time at which the pass ends, 10 s after it began. Both extra times are
    // gone, as a finished pass writes its own state over the heartbeat's.
    EXPECT_EQ(after->updatedAt, started + seconds(10));
    EXPECT_FALSE(after->passStartedAt);
    EXPECT_FALSE(after->heartbeatAt);
    world_->advance(seconds(60));
    governor().heartbeat();
    EXPECT_EQ(DaemonState::load(file), after);
}

TEST_F(GovernorTest, StateFileIsWrittenEveryPassAndAFailureIsLogged) {
    const auto state = tick();
    EXPECT_EQ(DaemonState::load(home_.support() / "state.json"), state);
    EXPECT_TRUE(state.simulators.empty());
    EXPECT_EQ(state.pid, 4242);
    EXPECT_EQ(state.builds, (BuildGate::Status{1, 2}));
    // The list is optional. Here it is present and empty, which is not the same as having no
    // value.
    EXPECT_EQ(state.uncalibrated, std::vector<std::string>{});

    std::filesystem::remove_all(home_.support());
    // A plain file in place of the directory makes the write fail for any user, which taking away
    // permissions would not do.
    testing::writeText(home_.support(), "a file where the directory should be");
    // The pass still has to return a full state: failing to save it must not end the pass.
    EXPECT_EQ(tick().pid, 4242);
    const auto lines = logged();
    // Only the beginning is compared, as the system's own error text follows it and varies.
    const auto expected =
        "could not write state: " + (home_.support() / "state.json").string() + ": ";
    EXPECT_EQ(lines.back().rfind(expected, 0), 0u) << lines.back();
}

}  // namespace
}  // namespace kettle
