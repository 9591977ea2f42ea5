// Calibration against a fake clock, fake measurements and fake simctl: the settle waits, the
// cap on each sleep, the deadline, and what is logged and stored.
#include "governor/calibration.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "memory/baselines.h"
#include "temp_home.h"

namespace kettle {
namespace {

using namespace std::chrono_literals;
using Calibration::Measurement;
using SimMeasure::Tree;

/// A world whose clock moves only when calibration sleeps; `trees` answers each measurement in
/// turn as a function of the clock (the boot is at `bootAt`).
struct FakeWorld {
    TimePoint start = fromSecondsSince1970(1'800'000'000);
    TimePoint clock = start;
    std::vector<std::vector<std::string>> commands;
    std::vector<double> sleeps;
    std::function<std::optional<Tree>(TimePoint)> tree;
    std::vector<std::string> log;
    SlimResult unslimResult, slimResult;
    int unslims = 0;
    std::filesystem::path baselines;

    Calibration::World world() {
        return Calibration::World{
            .devices =
                [](const std::vector<std::string>&) { return std::vector<Device>{device()}; },
            .xcrun =
                [this](const std::vector<std::string>& arguments, double) {
                    commands.push_back(arguments);
                    return ShellResult{};
                },
            .measure = [this](const std::string&) { return tree(clock); },
            .unslim =
                [this](const std::string&, const std::string&) {
                    ++unslims;
                    return unslimResult;
                },
            .slim = [this](const std::string&, const std::string&, const std::vector<std::string>&,
                           const LogFunction&) { return slimResult; },
            .now = [this] { return clock; },
            .sleep =
                [this](std::chrono::duration<double> time) {
                    sleeps.push_back(time.count());
                    clock += std::chrono::duration_cast<Clock::duration>(time);
                },
            .baselines = baselines,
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
        return [this](std::string_view line) { log.emplace_back(line); };
    }
};

TEST(CalibrationTest, BootAndMeasureWaitsUntilNinetySecondsAfterBootInStepsOfTenAtMost) {
    FakeWorld fake;
    // No launchd_sim for the first 3 s, then one booted at start + 1 s.
    const auto bootedAt = fake.start + 1s;
    fake.tree = [&](TimePoint now) -> std::optional<Tree> {
        if (now < fake.start + 3s) return std::nullopt;
        return Tree{7, (now - bootedAt) >= 90s ? 700 : 1, bootedAt};
    };
    const auto measured = Calibration::bootAndMeasure(FakeWorld::device(), fake.world());
    EXPECT_EQ(measured, (Measurement{7, 700}));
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
             return Tree{3, 3, now};
         }},
    };
    for (const auto& [name, tree] : cases) {
        FakeWorld fake;
        fake.tree = tree;
        EXPECT_FALSE(Calibration::bootAndMeasure(FakeWorld::device(), fake.world())) << name;
        EXPECT_GE(fake.clock - fake.start, 900s) << name;
        EXPECT_LT(fake.clock - fake.start, 911s) << name;
    }
}

TEST(CalibrationTest, SlimLargerThanStockSavesZeroAndStoresBothSamples) {
    testing::TempHome home;
    FakeWorld fake;
    fake.baselines = home.support() / "baselines.json";
    int boot = 0;
    fake.tree = [&](TimePoint now) -> std::optional<Tree> {
        // Each reboot (a shutdown command) starts a new tree, the slim one larger.
        boot = static_cast<int>(fake.commands.size() >= 4 ? 2 : 1);
        const int64_t bytes = boot == 1 ? 100 * 1048576LL : 150 * 1048576LL;
        return Tree{boot == 1 ? 40 : 30, bytes, now - 95s};
    };
    const std::vector<std::string> labels{"com.apple.searchd", "com.apple.Siri"};
    EXPECT_EQ(Calibration::calibrate("U1", true, {}, labels, fake.world(), fake.logger()), 0);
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
    EXPECT_EQ(stored.samples[1].profile, Baselines::profileHash(labels));
    EXPECT_EQ(stored.samples[1].processes, 30);
    for (const auto& sample : stored.samples) {
        EXPECT_EQ(sample.source, "calibrate");
        EXPECT_EQ(sample.runtime, "iOS 26.5");
        EXPECT_EQ(sample.deviceType, "iPhone-17-Pro");
    }
}

TEST(CalibrationTest, BaselinesItCannotReadAreLeftAndTheRunFailsAfterRestoring) {
    testing::TempHome home;
    FakeWorld fake;
    fake.baselines = home.support() / "baselines.json";
    fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
    testing::writeText(fake.baselines, "[]");
    EXPECT_EQ(
        Calibration::calibrate("U1", true, {}, {"com.apple.searchd"}, fake.world(), fake.logger()),
        1);
    EXPECT_EQ(readFile(fake.baselines), "[]");
    ASSERT_GE(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[fake.log.size() - 2], "error: could not read the baselines in " +
                                                 fake.baselines.string() +
                                                 "; the measurements were not stored");
    EXPECT_EQ(fake.log.back(), "overrides lifted (services return at next boot)");
    EXPECT_EQ(fake.unslims, 2);
}

TEST(CalibrationTest, FailuresStopWithOneLineAndStoreNothing) {
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> arrange;
        std::string last;
    };
    const std::vector<Case> cases{
        {"unknown udid", [](FakeWorld&) {}, "no simulator U9"},
        {"unslim fails", [](FakeWorld& f) { f.unslimResult.error = "launchctl failed"; },
         "error: launchctl failed"},
        {"stock never settles",
         [](FakeWorld& f) { f.tree = [](TimePoint) { return std::nullopt; }; },
         "stock boot never settled"},
        {"slim fails", [](FakeWorld& f) { f.slimResult.error = "still enabled: x"; },
         "error: still enabled: x"},
    };
    for (const auto& [name, arrange, last] : cases) {
        testing::TempHome home;
        FakeWorld fake;
        fake.baselines = home.support() / "baselines.json";
        fake.tree = [](TimePoint now) { return Tree{5, 5, now - 100s}; };
        arrange(fake);
        const std::string udid = std::string(name) == "unknown udid" ? "U9" : "U1";
        EXPECT_EQ(Calibration::calibrate(udid, false, {}, {"com.apple.searchd"}, fake.world(),
                                         fake.logger()),
                  1)
            << name;
        ASSERT_FALSE(fake.log.empty()) << name;
        EXPECT_EQ(fake.log.back(), last) << name;
        EXPECT_FALSE(std::filesystem::exists(fake.baselines)) << name;
    }
}

}  // namespace
}  // namespace kettle
