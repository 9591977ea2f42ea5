/*
 * Checks the decisions made from a configuration and a list of simulator states: which alerts to
 * raise, which simulators to shut down and how many to recommend. The tests build plain values
 * with the small helpers and pass them straight to Policy, so no simulator runs and no clock is
 * read. Boot times matter only by their order, and a simulator without one stands for an unknown
 * boot time.
 */
#include "governor/policy.h"

#include <gtest/gtest.h>

namespace kettle {
namespace {

using Kind = LimitAlert::Kind;
constexpr int64_t MB = 1'048'576;

// The fixed base keeps results independent of the current time; a larger argument means a later
// boot.
TimePoint at(int seconds) {
    return TimePoint(std::chrono::seconds(1'700'000'000 + seconds));
}

SimulatorState sim(const std::string& udid, int64_t memoryBytes = 0,
                   std::optional<TimePoint> bootedAt = std::nullopt) {
    SimulatorState state;
    state.udid = udid;
    state.name = "Sim " + udid;
    state.memoryBytes = memoryBytes;
    state.bootedAt = bootedAt;
    return state;
}

std::vector<std::string> udids(const std::vector<SimulatorState>& sims) {
    std::vector<std::string> result;
    for (const auto& state : sims) result.push_back(state.udid);
    return result;
}

std::vector<Kind> kinds(const std::vector<LimitAlert>& alerts) {
    std::vector<Kind> result;
    for (const auto& alert : alerts) result.push_back(alert.kind);
    return result;
}

// Zero switches a limit off, so a test that then sets one limit gets no alerts from the other two.
Config quietConfig() {
    Config config;
    config.perSimMemoryLimitMB = 0;
    config.totalMemoryLimitMB = 0;
    config.maxBootedSimulators = 0;
    return config;
}

// Usage equal to the limit passes and one byte more trips it. Usage is rounded to one decimal in
// the text, so B is reported as using 5.0 GB although it is over 5 GB.
TEST(PolicyAlerts, PerSimulatorLimitIsExceededOnlyAboveTheLimit) {
    Config config = quietConfig();
    config.perSimMemoryLimitMB = 5120;
    const auto alerts = Policy::alerts(
        config, {sim("A", 5120 * MB), sim("B", 5120 * MB + 1), sim("C", 6 * 1024 * MB)});
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0],
              (LimitAlert{Kind::simMemory, "Sim B is using 5.0 GB, more than the 5 GB you set."}));
    EXPECT_EQ(alerts[1].message, "Sim C is using 6.0 GB, more than the 5 GB you set.");
}

// Excluding a simulator does not take its memory out of the total. 1280 MB twice is exactly the
// limit of 2560 MB and passes; one more byte in B trips it, which could not happen if A were left
// out of the sum.
TEST(PolicyAlerts, TotalCountsExcludedSimulators) {
    Config config = quietConfig();
    config.totalMemoryLimitMB = 2560;
    config.excludedUDIDs = {"A"};
    EXPECT_TRUE(Policy::alerts(config, {sim("A", 1280 * MB), sim("B", 1280 * MB)}).empty());
    const auto alerts = Policy::alerts(config, {sim("A", 1280 * MB), sim("B", 1280 * MB + 1)});
    EXPECT_EQ(alerts,
              (std::vector<LimitAlert>{
                  {Kind::totalMemory,
                   "Simulators are using 2.5 GB together, more than the 2.5 GB you set."}}));
}

// Alerts come in blocks: memory per simulator, total memory, count, then errors in list order.
// Four simulators at 4096 MB and E at 6144 MB make 22528 MB, above the total of 16384 MB, while
// only E is above 5120 MB.
TEST(PolicyAlerts, OrderOfBlocksAndErrorTexts) {
    Config config;  // defaults: 5120 per simulator, 16384 in total, at most 4 booted
    std::vector<SimulatorState> sims;
    for (const char* udid : {"A", "B", "C", "D", "E"}) sims.push_back(sim(udid, 4096 * MB));
    sims[0].slim = SlimStatus::failed;
    sims[0].slimError = "launchctl timed out";
    // D fails without an error text, so its alert has to fall back to "no reason given".
    sims[3].slim = SlimStatus::failed;
    sims[4].memoryBytes = 6144 * MB;
    const auto alerts = Policy::alerts(config, sims);
    EXPECT_EQ(kinds(alerts), (std::vector<Kind>{Kind::simMemory, Kind::totalMemory, Kind::tooMany,
                                                Kind::error, Kind::error}));
    EXPECT_EQ(alerts[2].message, "5 simulators are running, more than the 4 you set.");
    EXPECT_EQ(alerts[3].message,
              "Kettle couldn\u2019t turn down Sim A\u2019s services: launchctl timed out.");
    EXPECT_EQ(alerts[4].message,
              "Kettle couldn\u2019t turn down Sim D\u2019s services: no reason given.");
}

TEST(PolicyAlerts, LimitsOfZeroOrLessAndEmptyListsRaiseNothing) {
    Config config = quietConfig();
    config.perSimMemoryLimitMB = -1;
    EXPECT_TRUE(Policy::alerts(config, {sim("A", 1 << 30), sim("B"), sim("C")}).empty());
    EXPECT_TRUE(Policy::alerts(Config(), {}).empty());
    // A limit too large for a byte count never trips and does not overflow.
    config.perSimMemoryLimitMB = INT64_MAX;
    // The two usages of INT64_MAX would also overflow in a plain signed sum, so the total needs
    // the same care as the limits.
    config.totalMemoryLimitMB = INT64_MAX / 2;
    EXPECT_TRUE(Policy::alerts(config, {sim("A", INT64_MAX), sim("B", INT64_MAX)}).empty());
}

TEST(PolicyAlerts, TooManyOnlyAboveTheCount) {
    Config config = quietConfig();
    config.maxBootedSimulators = 4;
    EXPECT_TRUE(Policy::alerts(config, {sim("A"), sim("B"), sim("C"), sim("D")}).empty());
}

// The number to stop is the count of all simulators minus the maximum, but excluded ones are never
// picked. Unknown boot times go first, then the newest boots, and ties keep the order of the list.
TEST(PolicyShutdownVictims, Table) {
    struct Case {
        const char* name;
        bool enforce;
        int64_t max;
        std::vector<std::string> excluded;
        std::vector<SimulatorState> sims;
        std::vector<std::string> expected;
    };
    // From newest to oldest the order is B, D, F, C, E, A, which differs from the list order, so
    // the two cannot be confused.
    const std::vector<SimulatorState> six{sim("A", 0, at(1)), sim("B", 0, at(6)),
                                          sim("C", 0, at(3)), sim("D", 0, at(5)),
                                          sim("E", 0, at(2)), sim("F", 0, at(4))};
    // With six simulators and a maximum of 4, two must go: B and D. When A to E are excluded the
    // excess is still two, yet only F can be chosen, so the result may be shorter than the excess.
    const std::vector<Case> cases{
        {"at the limit", true, 4, {}, {six.begin(), six.begin() + 4}, {}},
        {"not enforced", false, 4, {}, six, {}},
        {"switched off", true, 0, {}, six, {}},
        {"newest first", true, 4, {}, six, {"B", "D"}},
        {"excluded skipped", true, 4, {"B"}, six, {"D", "F"}},
        {"excess counts excluded", true, 4, {"A", "B", "C", "D", "E"}, six, {"F"}},
        {"unknown boot time first",
         true,
         1,
         {},
         {sim("A", 0, at(9)), sim("B"), sim("C", 0, at(8))},
         {"B", "A"}},
        {"ties keep list order",
         true,
         1,
         {},
         {sim("A", 0, at(5)), sim("B", 0, at(5)), sim("C"), sim("D")},
         {"C", "D", "A"}},
    };
    for (const auto& c : cases) {
        Config config;
        config.enforceMaxBooted = c.enforce;
        config.maxBootedSimulators = c.max;
        config.excludedUDIDs = c.excluded;
        EXPECT_EQ(udids(Policy::shutdownVictims(config, c.sims)), c.expected) << c.name;
    }
}

// The alert needs a value below the floor: 20% left with a floor of 20 is silent, 19% is not.
TEST(PolicyLowMemory, AlertAtTheFloorOnly) {
    Config config;
    config.memoryFloorPercent = 20;
    MachineInfo machine;
    machine.memoryAvailablePercent = 20;
    EXPECT_FALSE(Policy::lowMemory(config, machine, {sim("A")}).alert);
    machine.memoryAvailablePercent = 19;
    const auto decision = Policy::lowMemory(config, machine, {sim("A", 0, at(1))});
    EXPECT_EQ(decision.alert,
              (LimitAlert{Kind::lowMemory,
                          "Your Mac has 19% of its memory left, below the 20% you set."}));
    EXPECT_FALSE(decision.victim) << "no victim without shutDownOnLowMemory";
    // Nothing can lie below a floor of zero, so even 0% left raises no alert.
    config.memoryFloorPercent = 0;
    machine.memoryAvailablePercent = 0;
    EXPECT_FALSE(Policy::lowMemory(config, machine, {sim("A")}).alert);
}

// At most one victim is chosen here, and an unknown boot time comes last, the reverse of the order
// used for the count limit. The alert is raised even when exclusion leaves no candidate.
TEST(PolicyLowMemory, Victims) {
    struct Case {
        const char* name;
        std::vector<std::string> excluded;
        std::vector<SimulatorState> sims;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"newest boot", {}, {sim("A", 0, at(1)), sim("B", 0, at(3)), sim("C", 0, at(2))}, "B"},
        {"unknown boot time last", {}, {sim("A"), sim("B", 0, at(1)), sim("C")}, "B"},
        {"all unknown: the first", {}, {sim("A"), sim("B")}, "A"},
        {"tie keeps the earlier", {}, {sim("A", 0, at(2)), sim("B", 0, at(2))}, "A"},
        {"excluded never chosen", {"B"}, {sim("A", 0, at(1)), sim("B", 0, at(3))}, "A"},
        {"no candidate", {"A"}, {sim("A", 0, at(1))}, std::nullopt},
    };
    for (const auto& c : cases) {
        Config config;
        config.shutDownOnLowMemory = true;
        config.excludedUDIDs = c.excluded;
        MachineInfo machine;
        // The floor stays at its default, which has to be above 5 for the alert expected below.
        machine.memoryAvailablePercent = 5;
        const auto decision = Policy::lowMemory(config, machine, c.sims);
        EXPECT_TRUE(decision.alert) << c.name;
        EXPECT_EQ(decision.victim ? std::optional(decision.victim->udid) : std::nullopt, c.expected)
            << c.name;
    }
}

// Parked simulators go before the others under both rules, and the newest parked one goes first,
// so Q (2) precedes P (1). A maximum of 1 leaves three to stop, and the third is the one with the
// unknown boot time.
TEST(PolicyVictims, AParkedSimulatorGoesFirst) {
    auto parked = [](SimulatorState state) {
        state.parked = true;
        return state;
    };
    // The newest boot, and an unknown boot time, would go first without the parked one.
    const std::vector<SimulatorState> sims{sim("held-new", 0, at(9)), parked(sim("P", 0, at(1))),
                                           sim("unknown"), parked(sim("Q", 0, at(2)))};
    Config config;
    config.enforceMaxBooted = true;
    config.maxBootedSimulators = 1;
    EXPECT_EQ(udids(Policy::shutdownVictims(config, sims)),
              (std::vector<std::string>{"Q", "P", "unknown"}));
    config.maxBootedSimulators = 3;
    EXPECT_EQ(udids(Policy::shutdownVictims(config, sims)), std::vector<std::string>{"Q"});
    // Q still counts as running, so there is still one too many and the choice moves on to P.
    config.excludedUDIDs = {"Q"};
    EXPECT_EQ(udids(Policy::shutdownVictims(config, sims)), std::vector<std::string>{"P"});

    // A fresh configuration drops the exclusion of Q, which would otherwise carry over into the
    // low memory checks.
    config = Config();
    config.shutDownOnLowMemory = true;
    MachineInfo machine;
    machine.memoryAvailablePercent = 5;
    EXPECT_EQ(Policy::lowMemory(config, machine, sims).victim->udid, "Q");
    // Without the parked ones the usual low memory order returns: a known boot time beats an
    // unknown one.
    config.excludedUDIDs = {"P", "Q"};
    EXPECT_EQ(Policy::lowMemory(config, machine, sims).victim->udid, "held-new");
}

// The expected values follow one simulator per 8 GiB, kept between 2 and 8: 24 GiB gives 3, 128
// GiB gives 8 instead of 16, and a size of 0 still gives 2.
TEST(Policy, RecommendedMaxSimulators) {
    constexpr int64_t gib = 1'073'741'824;
    struct Case {
        int64_t memoryBytes;
        int64_t expected;
    };
    for (const auto& c :
         {Case{8 * gib, 2}, Case{16 * gib - gib / 10, 2}, Case{16 * gib, 2}, Case{24 * gib, 3},
          Case{32 * gib, 4}, Case{64 * gib, 8}, Case{128 * gib, 8}, Case{0, 2}}) {
        MachineInfo info;
        info.memoryBytes = c.memoryBytes;
        EXPECT_EQ(Policy::recommendedMaxSimulators(info), c.expected) << c.memoryBytes;
    }
}

}  // namespace
}  // namespace kettle
