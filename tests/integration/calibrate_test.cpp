// kettled calibrate on stand-in simulators: the refusals that touch nothing, and real runs that
// reboot a simulator twice and wait the real settle time each time, alone and beside the daemon.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "base/atomic_file.h"
#include "eventually.h"
#include "governor/daemon_state.h"
#include "memory/baselines.h"
#include "platform/spawn.h"
#include "programs.h"
#include "running_daemon.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "settings/service_category.h"
#include "sim/simctl.h"
#include "standin_fixture.h"
#include "standin_simulators.h"
#include "temp_home.h"
#include "text_lines.h"

namespace kettle {
namespace {

using testing::logMessages;

using testing::StandinSimulators;

/// simctl commands that change a simulator, from the xcrun stand-in's call log.
std::vector<std::string> changingCalls(const testing::TempHome& home) {
    std::vector<std::string> result;
    const auto calls = readFile(home.standinRoot() / "xcrun-calls.log").value_or("");
    size_t start = 0;
    while (start < calls.size()) {
        auto end = calls.find('\n', start);
        if (end == std::string::npos) end = calls.size();
        const auto line = calls.substr(start, end - start);
        for (const char* word : {"\tboot", "\tshutdown", "\tspawn", "\terase"}) {
            if (line.find(word) != std::string::npos) result.push_back(line);
        }
        start = end + 1;
    }
    return result;
}

using testing::RunningDaemon;

/// The processes and bytes of the "stock:" and "slim:" lines of a calibration's output.
struct Figures {
    bool found = false;
    long stockProcesses = 0;
    long slimProcesses = 0;
};

Figures figures(const std::vector<std::string>& lines) {
    const std::regex stockLine("stock: (\\d+) processes, \\d+ MB");
    const std::regex slimLine("slim:  (\\d+) processes, \\d+ MB  \u2192 saves ~\\d+ MB");
    Figures result;
    bool stock = false, slim = false;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, stockLine)) {
            stock = true;
            result.stockProcesses = std::stol(match[1].str());
        } else if (std::regex_match(line, match, slimLine)) {
            slim = true;
            result.slimProcesses = std::stol(match[1].str());
        }
    }
    result.found = stock && slim;
    return result;
}

/// How many of `labels` slimming disables: the services a slim boot lacks.
long managedCount(const std::vector<std::string>& labels) {
    return std::count_if(labels.begin(), labels.end(), [](const auto& label) {
        return ServiceCategory::managedLabels().contains(label);
    });
}

class CalibrateTest : public testing::StandinFixture {};

TEST_F(CalibrateTest, RefusalsTouchNoSimulator) {
    const auto udid = sims_.create("Phone");
    const auto before = changingCalls(home_);

    const auto unknown = testing::runKettled({"calibrate", "NOT-A-UDID"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(logMessages(unknown.stdoutText), std::vector<std::string>{"no simulator NOT-A-UDID"});

    Config config;
    config.slimEnabled = false;
    config.suppressAudio = false;
    ASSERT_FALSE(config.save(Paths::config()));
    const auto off = testing::runKettled({"calibrate", udid});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(logMessages(off.stdoutText),
              std::vector<std::string>{"nothing to compare: slimming is off in the config"});

    EXPECT_EQ(changingCalls(home_), before);
}

TEST_F(CalibrateTest, CalibrateWithoutUdidPrintsUsage) {
    EXPECT_EQ(testing::runKettled({"calibrate"}).status, 2);
}

class CalibrateSlowTest : public CalibrateTest {};

TEST_F(CalibrateSlowTest, RealRunMeasuresStockAndSlimStoresBothAndRestores) {
    const auto udid = sims_.create("Phone");
    const auto result = testing::runKettled({"calibrate", udid, "--restore"}, 600);
    ASSERT_EQ(result.status, 0) << result.stdoutText << result.stderrText;
    const auto lines = logMessages(result.stdoutText);
    ASSERT_GE(lines.size(), 4u) << result.stdoutText;
    EXPECT_EQ(lines.front(), "calibrating Phone (iOS 26.5, iPhone-17-Pro); this reboots it twice");
    EXPECT_EQ(lines.back(), "overrides lifted (services return at next boot)");

    const auto measured = figures(lines);
    ASSERT_TRUE(measured.found) << result.stdoutText;
    // The slim boot lacks exactly the services slimming disabled.
    const auto labels = Config::load(Paths::config()).labelsToDisable();
    EXPECT_EQ(measured.stockProcesses - measured.slimProcesses, managedCount(labels));
    const auto baselines = Baselines::load();
    ASSERT_EQ(baselines.samples.size(), 2u);
    EXPECT_EQ(baselines.samples[0].profile, "");
    EXPECT_EQ(baselines.samples[1].profile, Baselines::profileHash(labels));
    EXPECT_EQ(baselines.samples[0].processes, measured.stockProcesses);
    EXPECT_GT(baselines.samples[0].bytes, baselines.samples[1].bytes);
    for (const auto& sample : baselines.samples) EXPECT_EQ(sample.source, "calibrate");

    const auto overrides = Simctl::disabledLabels(udid, "default");
    ASSERT_TRUE(overrides);
    EXPECT_TRUE(overrides->empty());
}

// In normal use the daemon runs, and slims every simulator a few seconds into its boot: the
// stock boot that calibration makes too, unless the daemon leaves it alone.
TEST_F(CalibrateSlowTest, BesideTheDaemonTheStockBootStaysStock) {
    Config config;
    config.pollSeconds = 1;
    ASSERT_FALSE(config.save(Paths::config()));
    const auto udid = sims_.createBooted("Phone");
    RunningDaemon daemon(home_.path() / "kettled.out");
    ASSERT_TRUE(testing::eventually(
        [&] {
            const auto state = DaemonState::load(Paths::state());
            return state && state->simulators.size() == 1 &&
                   state->simulators[0].slim == SlimStatus::slim;
        },
        std::chrono::seconds(300)));

    const auto result = testing::runKettled({"calibrate", udid}, 600);
    ASSERT_EQ(result.status, 0) << result.stdoutText << result.stderrText;
    const auto measured = figures(logMessages(result.stdoutText));
    ASSERT_TRUE(measured.found) << result.stdoutText;
    const auto labels = config.labelsToDisable();
    EXPECT_EQ(measured.stockProcesses - measured.slimProcesses, managedCount(labels))
        << result.stdoutText;
    EXPECT_FALSE(std::filesystem::exists(Paths::supportDir() / "calibrating.json"));

    // The daemon may observe the slim boot once calibration is done: only calibration's own.
    std::vector<BaselineSample> stored;
    for (const auto& sample : Baselines::load().samples) {
        if (sample.source == "calibrate") stored.push_back(sample);
    }
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].profile, "");
    EXPECT_EQ(stored[0].processes, measured.stockProcesses);
    EXPECT_GT(stored[0].bytes, stored[1].bytes);
}

}  // namespace
}  // namespace kettle
