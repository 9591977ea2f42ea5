/*
 * Checks the numbers and texts the build gate works with: how many builds may run at once, how
 * many jobs each may use, and what a waiting user is told. Limits come from the number of
 * performance cores unless the configuration sets its own. The status type is checked for strict
 * decoding from JSON, and the messages are compared word for word.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gate/build_admission.h"
#include "gate/build_status.h"
#include "gate/effective_build_limits.h"

namespace kettle::BuildGate {
namespace {

TEST(BuildGateLimits, ConstructorRaisesSlotsAndJobsToOne) {
    // Only slots and jobs are raised. A negative nice value and a negative wait pass through
    // unchanged.
    const Limits limits(0, -3, -5, -1.5);
    EXPECT_EQ(limits.slots, 1);
    EXPECT_EQ(limits.jobs, 1);
    EXPECT_EQ(limits.nice, -5);
    EXPECT_EQ(limits.waitSeconds, -1.5);
}

TEST(BuildGateLimits, EffectiveLimitsFollowCoresAndSettings) {
    struct Case {
        int64_t cores, buildSlots, buildJobs, slots, jobs;
    };
    // A setting of 0 or less means automatic. From 8 cores up the automatic choice is 2 slots with
    // half the cores each, as 10 gives 2 and 5; below that it is 1 slot with the cores as jobs,
    // but at least 2. The settings are independent: 16 cores with 1 slot set still get 8 jobs. A
    // set value is not held to the core count, as 12 jobs on 10 cores shows.
    const Case cases[] = {
        {10, 0, 0, 2, 5},   {8, 0, 0, 2, 4},  {6, 0, 0, 1, 6},    {2, 0, 0, 1, 2},
        {1, 0, 0, 1, 2},    {4, 0, 0, 1, 4},  {10, 4, 0, 4, 5},   {10, 0, 3, 2, 3},
        {10, -2, -1, 2, 5}, {16, 1, 0, 1, 8}, {10, 3, 12, 3, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.cores << " cores, slots " << c.buildSlots << ", jobs " << c.buildJobs);
        Config config;
        config.buildSlots = c.buildSlots;
        config.buildJobs = c.buildJobs;
        config.buildNice = 7;
        config.buildWaitSeconds = 90.7;
        MachineInfo machine;
        machine.performanceCores = static_cast<int32_t>(c.cores);
        EXPECT_EQ(effectiveBuildLimits(config, machine), Limits(c.slots, c.jobs, 7, 90.7));
    }
}

TEST(BuildGateStatus, JsonNeedsBothIntegers) {
    EXPECT_EQ(nlohmann::json(Status{2, 3}), nlohmann::json::parse(R"({"running":2,"waiting":3})"));
    EXPECT_EQ(nlohmann::json::parse(R"({"running":1,"waiting":0})").get<Status>(), (Status{1, 0}));
    // The library's own conversion to an integer would turn 1.5 into 1, so the decoder has to
    // check the number type itself.
    for (const char* text : {R"({"running":1})", R"({"running":1,"waiting":"2"})",
                             R"({"running":1.5,"waiting":2})", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(nlohmann::json::parse(text).get<Status>(), nlohmann::json::exception);
    }
}

TEST(BuildGateMessages, QueuedAndTimeoutTexts) {
    EXPECT_EQ(queuedMessage(1), "kettle: 1 build already running; queued.\n");
    EXPECT_EQ(queuedMessage(3), "kettle: 3 builds already running; queued.\n");
    // Seconds are cut, not rounded.
    EXPECT_EQ(timeoutMessage(90.7),
              "kettle: no build slot came free in 90 s; the Mac is busy. Try again later.\n");
    EXPECT_EQ(timeoutMessage(0),
              "kettle: no build slot came free in 0 s; the Mac is busy. Try again later.\n");
    // 1e30 does not fit a 64-bit integer, so the text has to be formed without converting to one.
    // The digits are the exact value of the nearest double.
    EXPECT_EQ(timeoutMessage(1e30),
              "kettle: no build slot came free in 1000000000000000019884624838656 s; the Mac is "
              "busy. Try again later.\n");
}

TEST(BuildGateMessages, HolderLineKeepsSixArgumentsAsGiven) {
    EXPECT_EQ(holderLine(4242, Tool::xcodebuild, {"-scheme", "App", "build"}),
              "4242 xcodebuild -scheme App build\n");
    // The seventh argument is dropped without a mark.
    EXPECT_EQ(holderLine(7, Tool::swift, {"a", "b", "c", "d", "e", "f", "g"}),
              "7 swift a b c d e f\n");
    // The space after the tool stays even when no argument follows.
    EXPECT_EQ(holderLine(7, Tool::swift, {}), "7 swift \n");
}

TEST(BuildGateLimits, RecommendedBuildLimits) {
    struct Case {
        int32_t performanceCores;
        std::pair<int64_t, int64_t> expected;
    };
    // The pair is slots, then jobs. 7 and 8 stand on the two sides of the step to a second slot,
    // and 0 cores still give a usable pair.
    for (const auto& c : {Case{10, {2, 5}}, Case{4, {1, 4}}, Case{1, {1, 2}}, Case{8, {2, 4}},
                          Case{7, {1, 7}}, Case{0, {1, 2}}}) {
        MachineInfo info;
        info.performanceCores = c.performanceCores;
        EXPECT_EQ(recommendedBuildLimits(info), c.expected) << c.performanceCores;
    }
}

}  // namespace
}  // namespace kettle::BuildGate
