/*
 * Runs the kettled status command against a temporary home and checks its exit code and printed
 * text. Each test puts state.json, and in one test config.json, into the home's support folder,
 * starts the program, then compares standard output. The first output line carries the daemon's
 * pid, the age of the state and the stale mark; the lines after it are the report. Ages are
 * relative to the moment the state is built, so the checks on them leave room for the clock to
 * move on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "base/time_format.h"
#include "governor/daemon_state.h"
#include "programs.h"
#include "sample_state.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::runKettled;

void writeConfig(const testing::TempHome& home, double pollSeconds) {
    testing::writeText(home.support() / "config.json",
                       nlohmann::json{{"pollSeconds", pollSeconds}}.dump());
}

DaemonState stateAged(int seconds) {
    return testing::daemonStateAged(std::chrono::seconds(seconds));
}

// Without a newline, find returns npos and substr gives back the whole text, so a one-line or
// empty output needs no special case.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(StatusCommand, WithoutAStateFile) {
    testing::TempHome home;
    // The missing file has to come first, because the three rounds share one home and later rounds
    // leave a state.json behind. The cast gives the list one element type. Valid JSON that lacks
    // the other fields gets the same answer as text that does not parse.
    for (const char* content : {static_cast<const char*>(nullptr), "{\"pid\": 1}", "garbage"}) {
        if (content) testing::writeText(home.support() / "state.json", content);
        const auto result = runKettled({"status"});
        EXPECT_EQ(result.status, 1) << (content ? content : "missing");
        EXPECT_EQ(result.stdoutText, "no state yet: is kettled running?\n");
    }
}

TEST(StatusCommand, StaleAtThreeTimesThePollIntervalButNoSoonerThan15Seconds) {
    struct Case {
        std::optional<double> pollSeconds;  ///< nothing: no config.json (5 s)
        int age;
        bool stale;
    };
    // The limit is the larger of 15 s and three polls: a 10 s poll gives 30 s, so 20 is fresh and
    // 31 stale; a 2 s poll would give 6 s, but 13 is still fresh. One extra second moves none of
    // these ages across its limit.
    for (const auto& c : {Case{5, 20, true}, Case{10, 20, false}, Case{std::nullopt, 3, false},
                          Case{std::nullopt, 16, true}, Case{2, 13, false}, Case{10, 31, true}}) {
        testing::TempHome home;
        if (c.pollSeconds) writeConfig(home, *c.pollSeconds);
        testing::writeDaemonState(home, stateAged(c.age));
        const auto result = runKettled({"status"});
        EXPECT_EQ(result.status, 0);
        // A second may pass between writing the file and reading it.
        const auto line = firstLine(result.stdoutText);
        const bool matches = line == "daemon pid 4321, updated " + std::to_string(c.age) + "s ago" +
                                         (c.stale ? " (stale)" : "") ||
                             line == "daemon pid 4321, updated " + std::to_string(c.age + 1) +
                                         "s ago" + (c.stale ? " (stale)" : "");
        EXPECT_TRUE(matches) << line;
    }
}

TEST(StatusCommand, ALongPassIsNotStaleWhileTheDaemonSaysItRuns) {
    struct Case {
        const char* name;
        int age;
        std::optional<int> passAge;       ///< nothing: no pass under way
        std::optional<int> heartbeatAge;  ///< nothing: no word from the daemon since
        bool stale;
    };
    // Without config.json the limit is 15 s, so an age of 40 s alone would be stale. A pass
    // excuses it only with a recent heartbeat (2 s, not 20 s) and a start under ten minutes back;
    // 660 s is over 600.
    for (const auto& c : {Case{"long pass", 40, 35, 2, false},
                          Case{"daemon gone during the pass", 40, 35, 20, true},
                          Case{"pass stuck for over ten minutes", 700, 660, 2, true},
                          Case{"only a pass start", 40, 35, std::nullopt, true}}) {
        testing::TempHome home;
        const auto state = stateAged(c.age);
        nlohmann::json text = state;
        // updatedAt plus the state's age is about now, so this yields a time that many seconds
        // back: age 40 and 35 seconds give updatedAt + 5 s.
        const auto ago = [&](int seconds) {
            return iso8601(state.updatedAt + std::chrono::seconds(c.age - seconds));
        };
        if (c.passAge) text["passStartedAt"] = ago(*c.passAge);
        if (c.heartbeatAge) text["heartbeatAt"] = ago(*c.heartbeatAge);
        testing::writeText(home.support() / "state.json", text.dump());
        const auto result = runKettled({"status"});
        EXPECT_EQ(result.status, 0) << c.name;
        const auto line = firstLine(result.stdoutText);
        EXPECT_EQ(line.ends_with(" (stale)"), c.stale) << c.name << ": " << line;
        EXPECT_TRUE(line.starts_with("daemon pid 4321, updated ")) << c.name << ": " << line;
    }
}

TEST(StatusCommand, PrintsTheReportAfterTheHeader) {
    testing::TempHome home;
    DaemonState state = stateAged(0);
    // The fields set here reach the output: 2.5 prints as 2%, the pending slim shows its remaining
    // labels, and the missing estimate becomes "unknown".
    SimulatorState sim = testing::sampleSimulator();
    sim.deviceSet = "testing";
    sim.cpuPercent = 2.5;
    sim.slim = SlimStatus::pending;
    sim.labelsRemaining = 3;
    sim.throttledProcesses = 0;
    sim.audioOutput.reset();
    sim.estimatedSavedBytes.reset();
    state.simulators = {sim};
    state.uncalibrated = std::vector<std::string>{"iOS 26.1 iPhone 16 Pro"};
    testing::writeDaemonState(home, state);
    const auto result = runKettled({"status"});
    EXPECT_EQ(result.status, 0);
    // Drops the header, whose age may vary. If there were no newline, npos + 1 wraps to 0 and the
    // whole output is compared.
    const auto report = result.stdoutText.substr(result.stdoutText.find('\n') + 1);
    EXPECT_EQ(report,
              "1 booted · 23 processes · 1.2 GB\n"
              "  iPhone 16 Pro [iOS 26.1, testing] 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"
              "    23 procs · 1.2 GB · cpu 2% · slim pending (3 left) · throttled 0\n"
              "saved now: unknown\n"
              "no stock baseline yet for: iOS 26.1 iPhone 16 Pro — run kettled calibrate <udid>\n");
}

}  // namespace
}  // namespace kettle
