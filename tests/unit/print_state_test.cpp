/*
 * Compares the report lines made from a daemon state with exact expected texts. A report runs from
 * the totals through the simulators and alerts to the savings and, last, the runtimes without a
 * baseline. Parts whose data is absent leave no line, so the tests set or reset optional fields to
 * see lines come and go. Two tests look only at a slice of the lines, which relies on that fixed
 * order.
 */
#include "print_state.h"

#include <gtest/gtest.h>

#include "sample_state.h"

namespace kettle {
namespace {

using Lines = std::vector<std::string>;

TEST(PrintState, OneSlimSimulatorWithADaySummary) {
    DaemonState state;
    state.simulators = {testing::sampleSimulator()};
    // Sizes step by 1024: 536,870,912 bytes print as 512 MB and 1,181,116,006 as 1.1 GB. The 7 day
    // summary stays unset and so has no line.
    state.savings24h = SavingsSummary{536'870'912, 1'181'116'006, 0.8, 95};
    EXPECT_EQ(cli::stateReportLines(state),
              (Lines{"1 booted · 23 processes · 1.2 GB",
                     "  iPhone 16 Pro [iOS 26.1] 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                     "    23 procs · 1.2 GB · cpu 3% · slim slim · throttled 23",
                     "    audio → KettleSilence_UID", "saved now: ~640 MB",
                     "saved 24h: avg ~512 MB while simulators ran, peak ~1.1 GB, 0.8 GB·h over "
                     "95 min"}));
}

// With no simulators the current saving is a known zero, not unknown. An empty list of
// uncalibrated names prints the same as an absent one, without a dangling baseline line.
TEST(PrintState, EmptyState) {
    DaemonState state;
    EXPECT_EQ(cli::stateReportLines(state),
              (Lines{"0 booted · 0 processes · 0 MB", "saved now: ~0 MB"}));
    state.uncalibrated = std::vector<std::string>{};
    EXPECT_EQ(cli::stateReportLines(state),
              (Lines{"0 booted · 0 processes · 0 MB", "saved now: ~0 MB"}));
}

TEST(PrintState, EverythingInOrder) {
    DaemonState state;
    SimulatorState failed = testing::sampleSimulator();
    failed.name = "iPad";
    failed.udid = "U2";
    // This name joins the runtime inside the brackets, while the sample simulator shows its
    // runtime alone.
    failed.deviceSet = "testing";
    failed.processes = 2;
    failed.memoryBytes = 0;
    // An exact half rounds to the even neighbour, so 150.5 prints as 150%. The 12.25 GB·h further
    // down becomes 12.2 in the same way.
    failed.cpuPercent = 150.5;
    failed.slim = SlimStatus::failed;
    failed.labelsRemaining = 4;
    failed.slimError = "launchctl exited 5";
    failed.throttledProcesses = 0;
    failed.audioOutput = "BuiltInSpeakerDevice";
    failed.audioRoutePending = true;
    // One missing estimate does not make the sum unknown: the report still shows the 640 MB of the
    // first simulator.
    failed.estimatedSavedBytes.reset();
    state.simulators = {testing::sampleSimulator(), failed};
    state.alerts = {
        {LimitAlert::Kind::tooMany, "2 simulators are running, more than the 1 you set."},
        {LimitAlert::Kind::error, "Second."}};
    // A summary of zeros is still a summary and gets its line, unlike an absent one.
    state.savings24h = SavingsSummary{0, 0, 0, 0};
    state.savings7d = SavingsSummary{2'147'483'648, 3'221'225'472, 12.25, 600};
    state.uncalibrated = std::vector<std::string>{"iOS 18.0 iPad", "iOS 26.1 iPhone 16 Pro"};
    EXPECT_EQ(
        cli::stateReportLines(state),
        (Lines{"2 booted · 25 processes · 1.2 GB",
               "  iPhone 16 Pro [iOS 26.1] 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
               "    23 procs · 1.2 GB · cpu 3% · slim slim · throttled 23",
               "    audio → KettleSilence_UID", "  iPad [iOS 26.1, testing] U2",
               "    2 procs · 0 MB · cpu 150% · slim failed (4 left) · throttled 0",
               "    error: launchctl exited 5",
               "    audio → BuiltInSpeakerDevice (moves at next boot)",
               "  ! 2 simulators are running, more than the 1 you set.", "  ! Second.",
               "saved now: ~640 MB",
               "saved 24h: avg ~0 MB while simulators ran, peak ~0 MB, 0.0 GB·h over 0 min",
               "saved 7d: avg ~2.0 GB while simulators ran, peak ~3.0 GB, 12.2 GB·h over 600 min",
               "no stock baseline yet for: iOS 18.0 iPad, iOS 26.1 iPhone 16 Pro — run kettled "
               "calibrate <udid>"}));
}

// The count of labels left is shown for pending and slimming but hidden for excluded and disabled,
// even when it is 3. The note about the next boot needs a pending flag of true; false and absent
// look alike. The processor values fix the rounding: 0.49 gives 0, 2.5 gives 2, 2.51 gives 3 and
// 3.5 gives 4.
TEST(PrintState, SimulatorLineVariants) {
    struct Case {
        SlimStatus slim;
        int64_t remaining;
        double cpu;
        std::optional<bool> pending;
        Lines expected;
    };
    const std::vector<Case> cases{
        {SlimStatus::excluded,
         3,
         0,
         std::nullopt,
         {"    1 procs · 0 MB · cpu 0% · slim excluded · throttled 0", "    audio → X"}},
        {SlimStatus::disabled,
         3,
         0.49,
         false,
         {"    1 procs · 0 MB · cpu 0% · slim disabled · throttled 0", "    audio → X"}},
        {SlimStatus::pending,
         3,
         2.5,
         std::nullopt,
         {"    1 procs · 0 MB · cpu 2% · slim pending (3 left) · throttled 0", "    audio → X"}},
        {SlimStatus::slimming,
         1,
         2.51,
         true,
         {"    1 procs · 0 MB · cpu 3% · slim slimming (1 left) · throttled 0",
          "    audio → X (moves at next boot)"}},
        {SlimStatus::slim,
         0,
         3.5,
         std::nullopt,
         {"    1 procs · 0 MB · cpu 4% · slim slim · throttled 0", "    audio → X"}},
    };
    for (const auto& c : cases) {
        SimulatorState sim;
        sim.name = "S";
        sim.runtime = "R";
        sim.deviceSet = "default";
        sim.udid = "U";
        sim.processes = 1;
        sim.slim = c.slim;
        sim.labelsRemaining = c.remaining;
        sim.cpuPercent = c.cpu;
        sim.audioOutput = "X";
        sim.audioRoutePending = c.pending;
        DaemonState state;
        state.simulators = {sim};
        const auto lines = cli::stateReportLines(state);
        // The five lines are the totals, the simulator's heading, the two compared below and the
        // saving. Stopping here on another size keeps the iterators from running past the end of a
        // shorter report.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 4), c.expected) << toString(c.slim);
    }
}

// The saving is unknown when simulators run and none has an estimate. Once an estimate is there
// the amount returns, yet the baseline line stays last because it depends on the uncalibrated list
// alone.
TEST(PrintState, SavedNowIsUnknownOnlyWithoutAnEstimate) {
    DaemonState state;
    SimulatorState sim = testing::sampleSimulator();
    sim.estimatedSavedBytes.reset();
    sim.audioOutput.reset();
    state.simulators = {sim};
    state.uncalibrated = std::vector<std::string>{"iOS 26.1 iPhone 16 Pro"};
    const Lines unknown = cli::stateReportLines(state);
    EXPECT_EQ(Lines(unknown.end() - 2, unknown.end()),
              (Lines{"saved now: unknown",
                     "no stock baseline yet for: iOS 26.1 iPhone 16 Pro — run kettled calibrate "
                     "<udid>"}));
    state.simulators[0].estimatedSavedBytes = 1'048'576;
    const Lines known = cli::stateReportLines(state);
    EXPECT_EQ(known[known.size() - 2], "saved now: ~1 MB");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text.
    EXPECT_EQ(known.back().rfind("no stock baseline yet for: ", 0), 0u);
}

}  // namespace
}  // namespace kettle
