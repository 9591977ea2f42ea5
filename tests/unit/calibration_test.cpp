// Calibration against a fake clock, fake measurements and fake simctl: the settle waits, the
// cap on each sleep, the deadline, the mark that keeps the daemon away, the overrides each
// boot ran with, and what is logged and stored.
#include "governor/calibration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "governor/calibration_mark.h"
#include "memory/baselines.h"
#include "settings/service_category.h"
#include "temp_home.h"

namespace kettle {
namespace {

using namespace std::chrono_literals;
using Calibration::Measurement;
using SimMeasure::Tree;

/// A world whose clock moves only when calibration sleeps; `trees` answers each measurement in
/// turn as a function of the clock (the boot is at `bootAt`). The overrides follow unslim and
/// slim, as a simulator's would.
struct FakeWorld {
    // Declared before the paths below because members are initialised in declaration order, and
    // both `baselines` and `mark` call home.support().
    testing::TempHome home;
    TimePoint start = fromSecondsSince1970(1'800'000'000);
    TimePoint clock = start;
    std::vector<std::vector<std::string>> commands;
    std::vector<double> sleeps;
    // Has no default, so a test must assign it before anything is measured; calling an empty
    // std::function throws. Returning nullopt means that no launchd_sim is running yet.
    std::function<std::optional<Tree>(TimePoint)> tree;
    std::vector<std::string> log;
    /// Answers to unslim in turn; the last one stays. Empty: success.
    std::vector<SlimResult> unslimResults;
    // The answer to slim, the same at each call. With an error set, the fake leaves `disabled` as
    // it was.
    SlimResult slimResult;
    int unslims = 0;
    // The labels now disabled in the simulator. An empty set means that no override is set, while
    // nullopt means that the overrides could not be read; calibration has to tell the two apart.
    std::optional<std::set<std::string>> disabled = std::set<std::string>{};
    /// Called at every command, unslim, slim and measurement, with what it was.
    std::function<void(const std::string&)> watch = [](const std::string&) {};
    std::filesystem::path baselines = home.support() / "baselines.json";
    std::filesystem::path mark = home.support() / "calibrating.json";

    // The callbacks capture `this` and work on the shared fields, so the FakeWorld must outlive
    // the World and stay where it is. Because they read the fields when called, a test may still
    // change `tree`, `watch` or the results after building the World.
    Calibration::World world() {
        return Calibration::World{
            .devices =
                [](const std::vector<std::string>&) { return std::vector<Device>{device()}; },
            .xcrun =
                [this](const std::vector<std::string>& arguments, double) {
                    // Recorded before `watch` runs, so a hook already sees the current command in
                    // the list. Element 1 is the simctl verb: {"simctl", "boot", "U1"} reports
                    // "boot".
                    commands.push_back(arguments);
                    watch(arguments.at(1));
                    return ShellResult{};
                },
            .measure =
                [this](const std::string&) {
                    // The hook runs before the tree is computed, which lets a test change the
                    // overrides during a boot, ahead of the check that follows the measurement.
                    watch("measure");
                    return tree(clock);
                },
            .unslim =
                [this](const std::string&, const std::string&) {
                    watch("unslim");
                    ++unslims;
                    // The counter was raised just above, so call n reads entry n - 1, capped at
                    // the last one. With three results, calls 1 to 3 read entries 0 to 2 and a
                    // fourth call reads entry 2 again.
                    const auto result = unslimResults.empty()
                                            ? SlimResult{}
                                            : unslimResults[std::min<size_t>(
                                                  unslims - 1, unslimResults.size() - 1)];
                    // A failed unslim leaves the set untouched, and an unreadable set stays
                    // unreadable.
                    if (!result.error && disabled) disabled->clear();
                    return result;
                },
            .disabledLabels = [this](const std::string&, const std::string&) { return disabled; },
            .slim =
                [this](const std::string&, const std::string&,
                       const std::vector<std::string>& labels, const LogFunction&) {
                    watch("slim");
                    if (!slimResult.error && disabled) {
                        disabled->insert(labels.begin(), labels.end());
                    }
                    return slimResult;
                },
            .now = [this] { return clock; },
            .sleep =
                [this](std::chrono::duration<double> time) {
                    sleeps.push_back(time.count());
                    // The time asked for is a floating-point number of seconds, so it is cast to
                    // the clock's own unit. Nothing really waits: the fake clock jumps ahead, and
                    // the next measurement sees the later time.
                    clock += std::chrono::duration_cast<Clock::duration>(time);
                },
            .baselines = baselines,
            .mark = mark,
        };
    }

    static Device device() {
        Device device;
        device.udid = "U1";
        device.name = "Phone";
        device.runtime = "iOS 26.5";
        device.state = "Booted";
        device.deviceSet = "default";
        device.deviceType = "iPhone-17-Pro";
        return device;
    }

    LogFunction logger() {
        // Each line is copied into a string, since the view need not outlive the call.
        return [this](std::string_view line) { log.emplace_back(line); };
    }
};

/// Two managed labels, as the configuration would give them.
std::vector<std::string> someLabels() {
    // Needs at least two managed labels; with fewer, the second iterator would be past the end.
    // The failure cases count on two distinct labels when they expect "1 overrides set, not 2".
    const auto& managed = ServiceCategory::managedLabels();
    return {*managed.begin(), *std::next(managed.begin())};
}

TEST(CalibrationTest, BootAndMeasureWaitsUntilNinetySecondsAfterBootInStepsOfTenAtMost) {
    FakeWorld fake;
    // No launchd_sim for the first 3 s, then one booted at start + 1 s.
    const auto bootedAt = fake.start + 1s;
    fake.tree = [&](TimePoint now) -> std::optional<Tree> {
        if (now < fake.start + 3s) return std::nullopt;
        // The size is 1 until the simulator has been up for 90 s, so a result of 700 proves that
        // the value came from a measurement taken after settling and not from one of the earlier
        // polls.
        return Tree{7, (now - bootedAt) >= 90s ? 700 : 1, bootedAt};
    };
    const auto measured = Calibration::bootAndMeasure(FakeWorld::device(), fake.world());
    EXPECT_EQ(measured, (Measurement{7, 700}));
    // The shutdown comes first because the fake device is already booted, and a fresh boot is what
    // gets measured.
    EXPECT_EQ(fake.commands,
              (std::vector<std::vector<std::string>>{{"simctl", "shutdown", "U1"},
                                                     {"simctl", "boot", "U1"},
                                                     {"simctl", "bootstatus", "U1", "-b"}}));
    // 2 + 2 s without a tree, then up for 3 s: 87 s to go in tens, then the 7 s left.
    EXPECT_EQ(fake.sleeps, (std::vector<double>{2, 2, 10, 10, 10, 10, 10, 10, 10, 10, 7}));
}

TEST(CalibrationTest, BootAndMeasureGivesUpAtTheDeadline) {
    struct Case {
        const char* name;
        std::function<std::optional<Tree>(TimePoint)> tree;
    };
    const std::vector<Case> cases{
        {"no launchd_sim", [](TimePoint) { return std::nullopt; }},
        {"no boot time",
         [](TimePoint) {
             return Tree{3, 3, std::nullopt};
         }},
        // A boot time that keeps moving: the simulator keeps restarting.
        {"never settles",
         [](TimePoint now) {
             // The uptime is now - now = 0 at each poll, so the 90 s are never reached, however
             // long the loop runs.
             return Tree{3, 3, now};
         }},
    };
    for (const auto& [name, tree] : cases) {
        FakeWorld fake;
        fake.tree = tree;
        EXPECT_FALSE(Calibration::bootAndMeasure(FakeWorld::device(), fake.world())) << name;
        // The clock moves in sleeps of at most 10 s, so the loop can pass the 900 s deadline by
        // about one sleep; the upper bound allows for that and still catches a loop that carries
        // on.
        EXPECT_GE(fake.clock - fake.start, 900s) << name;
        EXPECT_LT(fake.clock - fake.start, 911s) << name;
    }
}

TEST(CalibrationTest, SlimLargerThanStockSavesZeroAndStoresBothSamples) {
    FakeWorld fake;
    int boot = 0;
    fake.tree = [&](TimePoint now) -> std::optional<Tree> {
        // Each reboot (a shutdown command) starts a new tree, the slim one larger.
        boot = static_cast<int>(fake.commands.size() >= 4 ? 2 : 1);
        const int64_t bytes = boot == 1 ? 100 * 1048576LL : 150 * 1048576LL;
        // A boot 95 s ago is already past the 90 s settle time, so no settling sleep is needed and
        // the first tree is the one that counts.
        return Tree{boot == 1 ? 40 : 30, bytes, now - 95s};
    };
    const auto labels = someLabels();
    // The second argument asks for the overrides to be lifted again at the end. That explains the
    // last log line and the second unslim; the first one clears the way for the stock boot.
    EXPECT_EQ(Calibration::calibrate("U1", true, {}, labels, fake.world(), fake.logger()), 0);
    // The difference is 100 - 150 = -50 MB, and the log shows it as 0 instead of a negative
    // saving. The run still succeeds, and both samples are stored with their real sizes.
    EXPECT_EQ(fake.log,
              (std::vector<std::string>{
                  "calibrating Phone (iOS 26.5, iPhone-17-Pro); this reboots it twice",
                  "stock: 40 processes, 100 MB", "slim:  30 processes, 150 MB  \u2192 saves ~0 MB",
                  "overrides lifted (services return at next boot)"}));
    EXPECT_EQ(fake.unslims, 2);
    const auto stored = Baselines::load(fake.baselines);
    ASSERT_EQ(stored.samples.size(), 2u);
    EXPECT_EQ(stored.samples[0].profile, "");
    EXPECT_EQ(stored.samples[0].bytes, 100 * 1048576LL);
    // The slim sample is filed under a hash of the label list, so a different list gives a
    // different profile.
    EXPECT_EQ(stored.samples[1].profile, Baselines::profileHash(labels));
    EXPECT_EQ(stored.samples[1].processes, 30);
    for (const auto& sample : stored.samples) {
        EXPECT_EQ(sample.source, "calibrate");
        EXPECT_EQ(sample.runtime, "iOS 26.5");
        EXPECT_EQ(sample.deviceType, "iPhone-17-Pro");
    }
}

TEST(CalibrationTest, BaselinesItCannotReadAreLeftAndTheRunFailsAfterRestoring) {
    FakeWorld fake;
    fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
    // Valid JSON of the wrong shape: an array where the baselines are expected. It must survive
    // byte for byte, since overwriting it would destroy whatever the user had there.
    testing::writeText(fake.baselines, "[]");
    EXPECT_EQ(
        Calibration::calibrate("U1", true, {}, {"com.apple.searchd"}, fake.world(), fake.logger()),
        1);
    EXPECT_EQ(readFile(fake.baselines), "[]");
    // Guards the size() - 2 index below, which would wrap around on a shorter log.
    ASSERT_GE(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[fake.log.size() - 2], "error: could not read the baselines in " +
                                                 fake.baselines.string() +
                                                 "; the measurements were not stored");
    EXPECT_EQ(fake.log.back(), "overrides lifted (services return at next boot)");
    // The second unslim shows that a failure to store does not skip the restoring step.
    EXPECT_EQ(fake.unslims, 2);
}

TEST(CalibrationTest, FailuresStopWithOneLineStoreNothingAndTakeTheMarkAway) {
    // The labels still set come first, then the error. As the sole entry in `unslimResults` it
    // answers each retry too, so the retries run out and the error is reported.
    const auto stuck = SlimResult{{"a", "b"}, "2 overrides still set"};
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> arrange;
        std::string last;
    };
    const std::vector<Case> cases{
        {"unknown udid", [](FakeWorld&) {}, "no simulator U9"},
        {"unslim fails",
         [](FakeWorld& f) {
             f.unslimResults = {{{}, "launchctl failed"}};
         },
         "error: launchctl failed"},
        // Overrides that stay set past the minute were not the daemon's attempt.
        {"overrides stay set", [&](FakeWorld& f) { f.unslimResults = {stuck}; },
         "error: 2 overrides still set"},
        {"stock never settles",
         [](FakeWorld& f) { f.tree = [](TimePoint) { return std::nullopt; }; },
         "stock boot never settled"},
        // Something disabled a service of Kettle's while the stock boot was measured.
        {"stock boot slimmed",
         [](FakeWorld& f) {
             f.watch = [&f](const std::string& step) {
                 // Fires at the first measurement, which belongs to the stock boot, after unslim
                 // has emptied the set. The check after the boot then finds one label where it
                 // expects none.
                 if (step == "measure") f.disabled = std::set<std::string>{someLabels()[0]};
             };
         },
         "error: the stock boot ran with 1 overrides set, not 0; something else changed them"},
        {"overrides unreadable",
         [](FakeWorld& f) {
             f.watch = [&f](const std::string& step) {
                 if (step == "measure") f.disabled.reset();
             };
         },
         "error: could not read launchd overrides after the stock boot"},
        {"slim fails", [](FakeWorld& f) { f.slimResult.error = "still enabled: x"; },
         "error: still enabled: x"},
        // The slim boot lost one of its overrides: it is not the profile it would be filed under.
        {"slim boot not as configured",
         [](FakeWorld& f) {
             f.watch = [&f](const std::string& step) {
                 // The set is empty during the stock boot, so the condition lets that one pass
                 // untouched. After slim it holds two labels, and swapping them for one gives the
                 // "1 overrides set, not 2" of the slim boot.
                 if (step == "measure" && f.disabled && !f.disabled->empty()) {
                     f.disabled = std::set<std::string>{someLabels()[1]};
                 }
             };
         },
         "error: the slim boot ran with 1 overrides set, not 2; something else changed them"},
    };
    for (const auto& [name, arrange, last] : cases) {
        FakeWorld fake;
        // Set before `arrange` so that a case can replace it, as "stock never settles" does. The
        // default tree has been up for 100 s and counts as settled at once.
        fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
        arrange(fake);
        const std::string udid = std::string(name) == "unknown udid" ? "U9" : "U1";
        EXPECT_EQ(
            Calibration::calibrate(udid, false, {}, someLabels(), fake.world(), fake.logger()), 1)
            << name;
        ASSERT_FALSE(fake.log.empty()) << name;
        EXPECT_EQ(fake.log.back(), last) << name;
        // Holds even for the cases that fail after a good stock measurement: the two samples are
        // stored together or not at all.
        EXPECT_FALSE(std::filesystem::exists(fake.baselines)) << name;
        EXPECT_FALSE(std::filesystem::exists(fake.mark)) << name;
    }
}

TEST(CalibrationTest, EveryStepRunsUnderAFreshMarkThatIsGoneAtTheEnd) {
    FakeWorld fake;
    // Every simctl command takes as long as it may, and each boot shows its launchd_sim only
    // after 200 s of waiting: a mark written once at the start would have lapsed long before.
    TimePoint shown;
    fake.tree = [&](TimePoint now) -> std::optional<Tree> {
        if (now < shown) return std::nullopt;
        // Once visible, the tree claims to have been up for 95 s, so the 200 s before it appears
        // are the part of the wait that tests the mark.
        return Tree{5, 5, now - 95s};
    };
    std::vector<std::string> unmarked;
    fake.watch = [&](const std::string& step) {
        // Loading against the fake clock returns nothing for a lapsed mark, so a step that starts
        // after the lease ran out is listed here by name, just like one with no mark at all.
        const auto mark = CalibrationMark::load(fake.mark, fake.clock);
        if (!mark || mark->udid != "U1") unmarked.push_back(step);
    };
    auto world = fake.world();
    world.xcrun = [&](const std::vector<std::string>& arguments, double timeout) {
        // The mark is checked before the clock moves, as the command starts. The whole timeout
        // then passes, so the mark has to be renewed in time for the next step.
        fake.watch(arguments.at(1));
        fake.clock +=
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
        if (arguments.at(1) == "bootstatus") shown = fake.clock + 200s;
        return ShellResult{};
    };
    auto device = FakeWorld::device();
    device.state = "Shutdown";
    // Captures the local `device` by reference, so `device` has to stay alive as long as `world`
    // is used.
    world.devices = [&](const std::vector<std::string>&) { return std::vector<Device>{device}; };

    EXPECT_EQ(Calibration::calibrate("U1", true, {}, someLabels(), world, fake.logger()), 0);
    EXPECT_EQ(unmarked, std::vector<std::string>{});
    // Makes sure that the run was long enough to prove something: over more than two leases, a
    // mark that was not renewed would have shown up as missing.
    EXPECT_GT(fake.clock - fake.start, 2 * CalibrationMark::lease);
    EXPECT_FALSE(std::filesystem::exists(fake.mark));
}

TEST(CalibrationTest, OverridesStillSetDuringTheDaemonsAttemptAreLiftedOnceItEnds) {
    FakeWorld fake;
    fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
    // The daemon's attempt, begun before the mark, disables services for a few seconds more.
    const SlimResult busy{{"a", "b", "c"}, "3 overrides still set"};
    // Two busy answers and then success: attempts one and two are each followed by a 5 s pause,
    // and the third lifts the overrides. With no restoring asked for, the total stays at three.
    fake.unslimResults = {busy, busy, {}};
    EXPECT_EQ(Calibration::calibrate("U1", false, {}, someLabels(), fake.world(), fake.logger()), 0)
        << fake.log.back();
    ASSERT_GE(fake.log.size(), 2u);
    // Entry 0 is the opening "calibrating" line, so the notice about retrying comes directly after
    // it.
    EXPECT_EQ(fake.log[1],
              "3 overrides still set; trying again for a minute in case it is being slimmed");
    EXPECT_EQ(fake.unslims, 3);
    EXPECT_EQ(std::count(fake.sleeps.begin(), fake.sleeps.end(), 5.0), 2);
    EXPECT_EQ(Baselines::load(fake.baselines).samples.size(), 2u);
}

TEST(CalibrationTest, AnotherCalibrationsMarkIsLeftInPlace) {
    FakeWorld fake;
    fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
    const CalibrationMark other{"U2", fake.clock + 5min};
    ASSERT_FALSE(other.save(fake.mark));
    EXPECT_EQ(Calibration::calibrate("U1", false, {}, someLabels(), fake.world(), fake.logger()),
              1);
    EXPECT_EQ(fake.log, std::vector<std::string>{
                            "another calibration is running, on U2; if it was stopped, its mark " +
                            fake.mark.string() + " lapses at " + iso8601(other.until)});
    EXPECT_EQ(CalibrationMark::load(fake.mark, fake.clock), other);
    // The refusal comes before the simulator is touched: no reboot and no change to its overrides.
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(fake.unslims, 0);

    // A lapsed mark, or one of the same simulator (a calibration stopped and started again),
    // is taken over.
    for (const auto& stale :
         {CalibrationMark{"U2", fake.clock - 1s}, CalibrationMark{"U1", fake.clock + 5min}}) {
        ASSERT_FALSE(stale.save(fake.mark));
        fake.log.clear();
        EXPECT_EQ(
            Calibration::calibrate("U1", false, {}, someLabels(), fake.world(), fake.logger()), 0)
            << stale.udid;
        EXPECT_FALSE(std::filesystem::exists(fake.mark));
    }
}

TEST(CalibrationTest, ASecondCalibrationOfTheSameSimulatorIsRefusedWhileTheFirstRuns) {
    FakeWorld fake;
    fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
    // By itself this mark would be taken over, as it names the same simulator. What refuses the
    // second run is the lock file, which a running calibration holds and a stopped one has let go.
    const CalibrationMark first{"U1", fake.clock + 5min};
    ASSERT_FALSE(first.save(fake.mark));
    {
        // Held by this same process, so the lock has to conflict between two openings of the file
        // and not just between processes. The inner block ends its lifetime before the last run.
        const auto running =
            FileLock::onFile(fake.mark.parent_path() / CalibrationMark::lockFileName);
        ASSERT_TRUE(running.held());
        EXPECT_EQ(
            Calibration::calibrate("U1", false, {}, someLabels(), fake.world(), fake.logger()), 1);
        // The message names no lapse time, unlike the one for a foreign mark, because waiting for
        // the mark to lapse would not help while the lock is held.
        EXPECT_EQ(fake.log, std::vector<std::string>{"another calibration is running, on U1"});
        EXPECT_EQ(CalibrationMark::load(fake.mark, fake.clock), first);
        EXPECT_TRUE(fake.commands.empty());
        EXPECT_EQ(fake.unslims, 0);
    }
    // Once the first has ended, its mark is taken over.
    fake.log.clear();
    EXPECT_EQ(Calibration::calibrate("U1", false, {}, someLabels(), fake.world(), fake.logger()),
              0);
}

TEST(CalibrationTest, MarkIsReadAsHostileInput) {
    FakeWorld fake;
    const auto now = fake.clock;
    const auto valid = [&](std::chrono::seconds ahead) {
        return R"({"udid": "U1", "until": ")" + iso8601(now + ahead) + R"("})";
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> place;
        bool holds;
    };
    const auto text = [](std::string content) {
        // The content is captured by value because the returned function runs later, in the loop
        // below, when the argument is long gone.
        return [content](const std::filesystem::path& file) { testing::writeText(file, content); };
    };
    // The accepted span runs from just after now up to and including one lease: 0 s ahead has
    // lapsed, while exactly one lease ahead still holds.
    const std::vector<Case> cases{
        {"fresh", text(valid(600s)), true},
        {"a full lease ahead", text(valid(CalibrationMark::lease)), true},
        {"missing", [](const std::filesystem::path&) {}, false},
        {"lapsed", text(valid(-1s)), false},
        {"lapsing now", text(valid(0s)), false},
        // Further ahead than any calibration asks for: it would block the daemon for good.
        {"years ahead", text(valid(24h * 365 * 10)), false},
        {"not JSON", text("{\"udid\": \"U1\", \"until"), false},
        {"no udid", text(R"({"until": ")" + iso8601(now + 600s) + R"("})"), false},
        {"empty udid", text(R"({"udid": "", "until": ")" + iso8601(now + 600s) + R"("})"), false},
        {"number for a date", text(R"({"udid": "U1", "until": 1800000600})"), false},
        {"an array", text("[]"), false},
        {"too long", text(valid(600s) + std::string(CalibrationMark::maxBytes, ' ')), false},
        {"a link to a mark",
         [&](const std::filesystem::path& file) {
             // The target is a valid mark, so the refusal must come from the link itself and not
             // from what it leads to.
             testing::writeText(fake.home.path() / "real.json", valid(600s));
             std::filesystem::create_directories(file.parent_path());
             std::filesystem::create_symlink(fake.home.path() / "real.json", file);
         },
         false},
        {"a directory",
         [](const std::filesystem::path& file) { std::filesystem::create_directories(file); },
         false},
        {"a FIFO",
         [](const std::filesystem::path& file) {
             std::filesystem::create_directories(file.parent_path());
             // Opening a FIFO for reading normally blocks until a writer appears, so a load that
             // did so would hang the test here instead of failing it.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         false},
    };
    for (const auto& [name, place, holds] : cases) {
        // remove_all is used because a case may leave a directory behind. For a symlink it removes
        // the link and not its target.
        std::filesystem::remove_all(fake.mark);
        place(fake.mark);
        const auto mark = CalibrationMark::load(fake.mark, now);
        EXPECT_EQ(mark.has_value(), holds) << name;
        if (mark) {
            EXPECT_EQ(mark->udid, "U1") << name;
        }
    }
}

}  // namespace
}  // namespace kettle
