#include "memory/savings_history.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "temp_home.h"

namespace kettle {
namespace {

using std::chrono::seconds;

const TimePoint now{seconds(1'800'000'000)};
constexpr int64_t GiB = 1'073'741'824;

HistoryPoint point(int64_t ageSeconds, int64_t saved, int64_t sims) {
    return {now - seconds(ageSeconds), saved, sims};
}

TEST(SavingsHistory, Summary) {
    struct Case {
        std::string name;
        std::vector<HistoryPoint> points;
        SavingsSummary expected;
    };
    const std::vector<Case> cases{
        {"nothing", {}, {}},
        {"no simulator booted", {point(60, GiB, 0), point(0, GiB, 0)}, {}},
        {"three active minutes",
         {point(120, GiB, 1), point(60, 2 * GiB, 2), point(0, 3 * GiB, 1), point(30, 9 * GiB, 0)},
         {2 * GiB, 3 * GiB, 0.1, 3}},
        {"a point exactly a day old counts", {point(86'400, GiB, 1)}, {GiB, GiB, 1.0 / 60, 1}},
        {"an older one does not", {point(86'401, GiB, 1)}, {}},
        {"average truncates", {point(0, 1, 1), point(1, 2, 1)}, {1, 2, 3.0 / GiB / 60, 2}},
    };
    for (const auto& c : cases) {
        const auto summary = SavingsHistory::summary(c.points, SavingsHistory::day, now);
        EXPECT_EQ(summary.averageBytes, c.expected.averageBytes) << c.name;
        EXPECT_EQ(summary.peakBytes, c.expected.peakBytes) << c.name;
        EXPECT_NEAR(summary.gbHours, c.expected.gbHours, 1e-12) << c.name;
        EXPECT_EQ(summary.activeMinutes, c.expected.activeMinutes) << c.name;
    }
}

TEST(SavingsHistory, AppendLoadAndPrune) {
    testing::TempHome home;
    const auto file = home.path() / "support" / "history.jsonl";
    SavingsHistory::append(point(700'000, 1, 1), file);  // beyond the eight days kept
    SavingsHistory::append(point(120, 2, 1), file);
    ASSERT_FALSE(replaceFileAtomically(file, *readFile(file) + "garbage\n\n{\"t\": 1}\n"));
    SavingsHistory::append(point(60, 3, 2), file);

    EXPECT_EQ(SavingsHistory::load(now - seconds(800'000), file).size(), 3u);
    EXPECT_EQ(SavingsHistory::load(now - seconds(120), file),
              (std::vector{point(120, 2, 1), point(60, 3, 2)}));

    SavingsHistory::prune(now, file);
    EXPECT_EQ(*readFile(file),
              "{\"saved\":2,\"sims\":1,\"t\":\"2027-01-15T07:58:00Z\"}\n"
              "{\"saved\":3,\"sims\":2,\"t\":\"2027-01-15T07:59:00Z\"}\n");

    SavingsHistory::prune(now + seconds(1'000'000), file);
    EXPECT_EQ(*readFile(file), "");
    EXPECT_TRUE(SavingsHistory::load(TimePoint{}, home.path() / "missing.jsonl").empty());
}

}  // namespace
}  // namespace kettle
