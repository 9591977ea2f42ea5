/*
 * Exercises the savings history, a file with one JSON point per line: appending, loading from a
 * point in time, pruning old points and summing up a day. Points are built by their age against
 * one fixed time, so the results do not depend on the clock. The file tests work in a temporary
 * home and damage the file on purpose with garbage, a torn line, a huge line, a symbolic link or a
 * pipe. Unreadable lines are skipped on loading and dropped by a prune that rewrites the file.
 */
#include "memory/savings_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "temp_home.h"

namespace kettle {
namespace {

using std::chrono::seconds;

// This is 2027-01-15T08:00:00Z, which is why a point 60 seconds old is written as 07:59:00 below.
const TimePoint now{seconds(1'800'000'000)};
constexpr int64_t GiB = 1'073'741'824;
constexpr int64_t most = std::numeric_limits<int64_t>::max();
constexpr int64_t least = std::numeric_limits<int64_t>::min();

HistoryPoint point(int64_t ageSeconds, int64_t saved, int64_t sims) {
    return {now - seconds(ageSeconds), saved, sims};
}

TEST(SavingsHistory, Summary) {
    struct Case {
        std::string name;
        std::vector<HistoryPoint> points;
        SavingsSummary expected;
    };
    // Each point with a simulator booted stands for one minute. In the three-minute case the
    // points hold 1, 2 and 3 GiB: the average is 6 / 3 = 2, the peak 3, and the total 6 / 60 = 0.1
    // GB-hours. The 9 GiB point has no simulator and counts for nothing, not even the peak.
    const std::vector<Case> cases{
        {"nothing", {}, {}},
        {"no simulator booted", {point(60, GiB, 0), point(0, GiB, 0)}, {}},
        {"three active minutes",
         {point(120, GiB, 1), point(60, 2 * GiB, 2), point(0, 3 * GiB, 1), point(30, 9 * GiB, 0)},
         {2 * GiB, 3 * GiB, 0.1, 3}},
        {"a point exactly a day old counts", {point(86'400, GiB, 1)}, {GiB, GiB, 1.0 / 60, 1}},
        {"an older one does not", {point(86'401, GiB, 1)}, {}},
        {"average truncates", {point(0, 1, 1), point(1, 2, 1)}, {1, 2, 3.0 / GiB / 60, 2}},
        // Values from a crafted file: their sum is past 64 bits, their mean is not.
        {"sum beyond 64 bits",
         {point(0, most, 1), point(1, most, 1), point(2, most - 3, 1)},
         {most - 1, most, 3.0 * static_cast<double>(most) / GiB / 60, 3}},
        {"negative sum beyond 64 bits",
         {point(0, least, 1), point(1, least, 1)},
         {least, least, 2.0 * static_cast<double>(least) / GiB / 60, 2}},
    };
    for (const auto& c : cases) {
        const auto summary = SavingsHistory::summary(c.points, SavingsHistory::day, now);
        EXPECT_EQ(summary.averageBytes, c.expected.averageBytes) << c.name;
        EXPECT_EQ(summary.peakBytes, c.expected.peakBytes) << c.name;
        // The tolerance grows with the expected value, since the cases near the 64-bit limits give
        // results in the hundreds of millions.
        EXPECT_NEAR(summary.gbHours, c.expected.gbHours,
                    1e-12 * std::max(1.0, std::abs(c.expected.gbHours)))
            << c.name;
        EXPECT_EQ(summary.activeMinutes, c.expected.activeMinutes) << c.name;
    }
}

TEST(SavingsHistory, AppendLoadAndPrune) {
    testing::TempHome home;
    const auto file = home.path() / "support" / "history.jsonl";
    SavingsHistory::append(point(700'000, 1, 1), file);  // beyond the eight days kept
    SavingsHistory::append(point(120, 2, 1), file);
    // Adds a line that is not JSON, an empty line and a JSON object without the expected fields.
    // The replacement reports an error as a true value, so false means success.
    ASSERT_FALSE(replaceFileAtomically(file, *readFile(file) + "garbage\n\n{\"t\": 1}\n"));
    SavingsHistory::append(point(60, 3, 2), file);

    // All three points are found, including the one past the eight days: loading filters by the
    // given time only, and it takes a prune to remove old points.
    EXPECT_EQ(SavingsHistory::load(now - seconds(800'000), file).size(), 3u);
    // The start is inclusive: the point exactly 120 seconds old is returned.
    EXPECT_EQ(SavingsHistory::load(now - seconds(120), file),
              (std::vector{point(120, 2, 1), point(60, 3, 2)}));

    SavingsHistory::prune(now, file);
    EXPECT_EQ(*readFile(file),
              "{\"saved\":2,\"sims\":1,\"t\":\"2027-01-15T07:58:00Z\"}\n"
              "{\"saved\":3,\"sims\":2,\"t\":\"2027-01-15T07:59:00Z\"}\n");

    // Once every point is too old the file is emptied, not deleted.
    SavingsHistory::prune(now + seconds(1'000'000), file);
    EXPECT_EQ(*readFile(file), "");
    EXPECT_TRUE(SavingsHistory::load(TimePoint{}, home.path() / "missing.jsonl").empty());
}

TEST(SavingsHistory, APointAppendedAfterATornLineStartsALineOfItsOwn) {
    testing::TempHome home;
    const auto file = home.path() / "support" / "history.jsonl";
    SavingsHistory::append(point(120, 1, 1), file);
    // A crash in the middle of an append.
    ASSERT_FALSE(
        replaceFileAtomically(file, *readFile(file) + "{\"saved\":2,\"sims\":1,\"t\":\"20"));
    // The torn text has no line feed at its end. Appending straight after it would join the new
    // point to the broken line and lose both.
    SavingsHistory::append(point(60, 3, 1), file);
    SavingsHistory::append(point(0, 4, 1), file);
    EXPECT_EQ(SavingsHistory::load(TimePoint{}, file),
              (std::vector{point(120, 1, 1), point(60, 3, 1), point(0, 4, 1)}));
}

/// 300 recent points after a line of zero bytes that makes the file longer than any read.
std::filesystem::path historyLongerThanAnyRead(const std::filesystem::path& folder) {
    const auto file = folder / "history.jsonl";
    std::filesystem::create_directories(folder);
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(file).close();
    std::filesystem::resize_file(file, defaultReadLimit + 1);  // sparse: costs no disk
    // Ends the line of zeros, so that the first point does not become part of it. Append mode
    // keeps the content already there.
    std::ofstream(file, std::ios::app) << "\n";
    for (int i = 300; i > 0; --i) SavingsHistory::append(point(i * 60, i, 1), file);
    return file;
}

TEST(SavingsHistory, AHistoryLongerThanAnyReadKeepsItsRecentPoints) {
    testing::TempHome home;
    const auto file = historyLongerThanAnyRead(home.path() / "support");
    EXPECT_EQ(SavingsHistory::load(now - SavingsHistory::week, file).size(), 300u);

    SavingsHistory::prune(now, file);
    const auto points = SavingsHistory::load(TimePoint{}, file);
    ASSERT_EQ(points.size(), 300u);  // the line of zeros, and only it, is gone
    EXPECT_EQ(points.front(), point(300 * 60, 300, 1));
    // A line here takes about 50 bytes, so 64 for each point leaves some room while still proving
    // the zeros are gone.
    EXPECT_LT(std::filesystem::file_size(file), 300u * 64);
}

TEST(SavingsHistory, ReadsOfALongHistoryTakeItsNewestLinesWhole) {
    testing::TempHome home;
    const auto file = home.path() / "support" / "history.jsonl";
    for (int i = 3; i > 0; --i) SavingsHistory::append(point(i * 60, i, 1), file);
    // The three lines are equally long, with one-digit values and times of fixed width, so the
    // division is exact.
    const auto lineBytes = std::filesystem::file_size(file) / 3;
    struct Case {
        size_t maxBytes;
        std::vector<HistoryPoint> expected;
    };
    // The limit counts bytes back from the end of the file. With one byte less than two lines,
    // reading starts inside the middle line, and only the last one is whole.
    const std::vector<Case> cases{
        {3 * lineBytes, {point(180, 3, 1), point(120, 2, 1), point(60, 1, 1)}},
        {2 * lineBytes, {point(120, 2, 1), point(60, 1, 1)}},  // starts exactly at a line
        {2 * lineBytes - 1, {point(60, 1, 1)}},                // the cut line is skipped
        {0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SavingsHistory::load(TimePoint{}, file, c.maxBytes), c.expected) << c.maxBytes;
    }
}

TEST(SavingsHistory, APruneLeavesAloneWhatItCannotReadOrHold) {
    testing::TempHome home;
    const auto folder = home.path() / "support";
    std::filesystem::create_directories(folder);
    const auto file = folder / "history.jsonl";
    const auto target = folder / "elsewhere.jsonl";

    for (int i = 3; i > 0; --i) SavingsHistory::append(point(i * 60, i, 1), target);
    const auto text = *readFile(target);
    std::filesystem::create_symlink(target, file);
    // The time is late enough that every point would be dropped if the prune followed the link, so
    // unchanged text shows it did not.
    SavingsHistory::prune(now + seconds(1'000'000), file);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(*readFile(target), text);

    std::filesystem::remove(file);
    // Opening a pipe for reading normally waits for a writer, and there is none here: a prune that
    // tried would hang.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    SavingsHistory::prune(now, file);
    EXPECT_TRUE(std::filesystem::is_fifo(file));

    // Recent points that come to more than a prune may hold stay, with the garbage among them.
    std::filesystem::remove(file);
    std::filesystem::rename(target, file);
    ASSERT_FALSE(replaceFileAtomically(file, "garbage\n" + text));
    // The limit applies to the points to be kept, not to the file: one byte less than they need
    // leaves everything as it is, while exactly their size is enough even though the garbage makes
    // the file longer.
    SavingsHistory::prune(now, file, text.size() - 1);
    EXPECT_EQ(*readFile(file), "garbage\n" + text);
    SavingsHistory::prune(now, file, text.size());
    EXPECT_EQ(*readFile(file), text);

    SavingsHistory::prune(now, folder / "missing.jsonl");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.jsonl"));
}

}  // namespace
}  // namespace kettle
