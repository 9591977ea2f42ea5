// kettled calibrate on stand-in simulators: the refusals that touch nothing, and one real run
// that reboots a simulator twice and waits the real settle time each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "base/atomic_file.h"
#include "memory/baselines.h"
#include "programs.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "settings/service_category.h"
#include "sim/simctl.h"
#include "standin_simulators.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::StandinSimulators;

/// The messages of a command's log lines, without their timestamps.
std::vector<std::string> messages(const std::string& output) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const auto line = output.substr(start, end - start);
        result.push_back(line.substr(line.find(' ') + 1));
        start = end + 1;
    }
    return result;
}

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

class CalibrateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.setEnv("KETTLE_STANDIN_PROCESS_KB", "64");
        home_.setEnv("KETTLE_STANDIN_BOOT_SECONDS", "0.1");
    }
    testing::TempHome home_;
    StandinSimulators sims_;
};

TEST_F(CalibrateTest, RefusalsTouchNoSimulator) {
    const auto udid = sims_.create("Phone");
    const auto before = changingCalls(home_);

    const auto unknown = testing::runKettled({"calibrate", "NOT-A-UDID"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(messages(unknown.stdoutText), std::vector<std::string>{"no simulator NOT-A-UDID"});

    Config config;
    config.slimEnabled = false;
    config.suppressAudio = false;
    ASSERT_FALSE(config.save(Paths::config()));
    const auto off = testing::runKettled({"calibrate", udid});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(messages(off.stdoutText),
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
    const auto lines = messages(result.stdoutText);
    ASSERT_GE(lines.size(), 4u) << result.stdoutText;
    EXPECT_EQ(lines.front(), "calibrating Phone (iOS 26.5, iPhone-17-Pro); this reboots it twice");
    EXPECT_EQ(lines.back(), "overrides lifted (services return at next boot)");

    const std::regex stockLine("stock: (\\d+) processes, \\d+ MB");
    const std::regex slimLine("slim:  (\\d+) processes, \\d+ MB  \u2192 saves ~\\d+ MB");
    std::smatch stock, slim;
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, stock, stockLine);
    })) << result.stdoutText;
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, slim, slimLine);
    })) << result.stdoutText;
    // The slim boot lacks exactly the services slimming disabled.
    const auto labels = Config::load(Paths::config()).labelsToDisable();
    const auto disabled = std::count_if(labels.begin(), labels.end(), [](const auto& label) {
        return ServiceCategory::managedLabels().contains(label);
    });
    EXPECT_EQ(std::stol(stock[1].str()) - std::stol(slim[1].str()), disabled);

    const auto baselines = Baselines::load();
    ASSERT_EQ(baselines.samples.size(), 2u);
    EXPECT_EQ(baselines.samples[0].profile, "");
    EXPECT_EQ(baselines.samples[1].profile, Baselines::profileHash(labels));
    EXPECT_EQ(baselines.samples[0].processes, std::stol(stock[1].str()));
    EXPECT_GT(baselines.samples[0].bytes, baselines.samples[1].bytes);
    for (const auto& sample : baselines.samples) EXPECT_EQ(sample.source, "calibrate");

    const auto overrides = Simctl::disabledLabels(udid, "default");
    ASSERT_TRUE(overrides);
    EXPECT_TRUE(overrides->empty());
}

}  // namespace
}  // namespace kettle
