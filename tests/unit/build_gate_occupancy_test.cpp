/*
 * Checks how the build gate knows who holds a build slot and who waits for one, and how it tells
 * the user. Holders and waiters are described by small JSON records, which count only while the
 * process that wrote them still runs. occupancy() joins those records with the held slots, and the
 * message, summary and waiting tests build on that result. Most tests use a temporary home, with
 * this process and its parent as the live writers, because a record needs the real start time of a
 * running process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "ended_process.h"
#include "gate/build_summary.h"
#include "gate/gate_occupancy.h"
#include "gate/slot_wait.h"
#include "gate/wait_messages.h"
#include "held_slot.h"
#include "temp_home.h"

namespace kettle::BuildGate {
namespace {

using namespace std::chrono_literals;
using testing::endedPid;

// Times in the records are in microseconds.
constexpr int64_t oneSecond = 1'000'000;

/// A record of a process that runs now (this one or its parent).
EntrantRecord running(int32_t pid, Tool tool, std::string folder, int64_t since) {
    // The start time is looked up, not invented, and value() throws if the process has none, so
    // the pid must belong to a live process.
    return {pid, tool, std::move(folder), processStartMicros(pid).value(), since};
}

TEST(BuildGateRecords, OnlyWholeRecordsWithinBoundsDecode) {
    const EntrantRecord record{4242, Tool::swift, "/Users/me/src/pkg", 17 * oneSecond,
                               20 * oneSecond};
    // The round trip comes first: it shows that a sound record decodes, so the refusals below are
    // due to their own defects.
    EXPECT_EQ(decodeEntrant(encode(record)), record);
    // Apart from the first two, each text breaks one rule: an unknown tool, pid 0, no folder, a
    // start time given as a string, a pid beyond 32 bits, a negative time, a time at the 64-bit
    // maximum, and a text that is too long.
    const std::string garbled[] = {
        "",
        "not json",
        R"({"pid": 4242, "tool": "make", "folder": "/", "processStart": 1, "since": 2})",
        R"({"pid": 0, "tool": "swift", "folder": "/", "processStart": 1, "since": 2})",
        R"({"pid": 4242, "tool": "swift", "processStart": 1, "since": 2})",
        R"({"pid": 4242, "tool": "swift", "folder": "/", "processStart": "1", "since": 2})",
        R"({"pid": 99999999999, "tool": "swift", "folder": "/", "processStart": 1, "since": 2})",
        R"({"pid": 1, "tool": "swift", "folder": "/", "processStart": 1, "since": -2})",
        R"({"pid": 1, "tool": "swift", "folder": "/", "processStart": 1,
            "since": 9223372036854775807})",
        R"({"pid": 1, "tool": "swift", "folder": ")" + std::string(5000, 'a') +
            R"(", "processStart": 1, "since": 2})",
    };
    // The cut keeps the failure message short for the record with 5000 letters.
    for (const auto& text : garbled) EXPECT_FALSE(decodeEntrant(text)) << text.substr(0, 80);
    // A folder whose name is not UTF-8 is still recorded.
    EXPECT_TRUE(decodeEntrant(encode({1, Tool::swift, "/tmp/\xff", 1, 2})));
}

TEST(BuildGateRecords, OnlyTheWriterStillRunningCounts) {
    const auto self = static_cast<int32_t>(::getpid());
    const auto started = processStartMicros(self).value();
    struct Case {
        const char* name;
        EntrantRecord record;
        bool counts;
    };
    // A pid alone does not identify a process, since the system uses pids again. The start time
    // has to match too, and a start time of 0 matches no process.
    const Case cases[] = {
        {"this process", {self, Tool::swift, "/", started, 0}, true},
        {"its pid reused by a later process",
         {self, Tool::swift, "/", started - 30 * oneSecond, 0},
         false},
        {"an ended process", {endedPid(), Tool::swift, "/", started, 0}, false},
        {"no start time", {self, Tool::swift, "/", 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(writerRuns(c.record), c.counts) << c.name;
}

TEST(BuildGateOccupancy, HoldersAndWaitersAreNamedOnlyByLiveRecords) {
    testing::TempHome home;
    const auto self = static_cast<int32_t>(::getpid());
    const auto parent = static_cast<int32_t>(::getppid());
    // The slots are named locals so that they stay held until the test ends. The texts differ on
    // purpose: the first two name a pid and a command, the third is empty.
    const testing::HeldSlot first(0, std::to_string(self) + " xcodebuild -scheme App build\n");
    const testing::HeldSlot second(1, std::to_string(self) + " swift build\n");
    const testing::HeldSlot third(2, "");
    ASSERT_FALSE(writeRecord(holderFile(0), running(self, Tool::xcodebuild, "/src/app", 1)));
    // Slot 1's record is stale: its pid now belongs to a process started later.
    auto stale = running(self, Tool::swift, "/src/old", 1);
    // The pid is alive but its start time is now 60 seconds off, so the record no longer matches
    // the process.
    stale.processStartMicros -= 60 * oneSecond;
    ASSERT_FALSE(writeRecord(holderFile(1), stale));
    // The parent arrived later than this process; a dead waiter and a misnamed record do not
    // count.
    ASSERT_FALSE(
        writeRecord(waiterFile(parent), running(parent, Tool::swift, "/b", 9 * oneSecond)));
    // Written second but with the earlier time, 5 s against 9 s. The result must be ordered by
    // time of arrival, not by order of writing.
    ASSERT_FALSE(
        writeRecord(waiterFile(self), running(self, Tool::xcodebuild, "/a", 5 * oneSecond)));
    const auto dead = endedPid();
    ASSERT_FALSE(writeRecord(waiterFile(dead), {dead, Tool::swift, "/c", 1, oneSecond}));
    // The file name says pid 1 while the record names this process, and the two have to agree.
    ASSERT_FALSE(writeRecord(waiterFile(1), running(self, Tool::swift, "/d", oneSecond)));
    testing::writeText(stateDir() / "waiter-x", "junk");

    const auto present = occupancy(3);
    ASSERT_EQ(present.holders.size(), 3u);
    EXPECT_EQ(present.holders[0].record->folder, "/src/app");
    // A stale record is dropped but the slot still counts as held, since the hold does not depend
    // on the record.
    EXPECT_FALSE(present.holders[1].record);
    EXPECT_FALSE(present.holders[2].record);
    ASSERT_EQ(present.waiting.size(), 2u);
    EXPECT_EQ(present.waiting[0].pid, self);
    EXPECT_EQ(present.waiting[1].pid, parent);
    EXPECT_EQ(waitingAhead(present, self), 0u);
    EXPECT_EQ(waitingAhead(present, parent), 1u);
    // A pid that is not in the queue has the whole queue ahead of it.
    EXPECT_EQ(waitingAhead(present, 777777), 2u);

    // The first holder began at 1, so exactly 200 seconds have passed, shown as 3m20s. Slot 1 has
    // no valid record and falls back to the tool and pid in its slot text; slot 2 has neither and
    // is just "a build".
    const auto now = 200 * oneSecond + 1;
    EXPECT_EQ(queuedDetailLine(present, parent, now, "/"),
              "kettle: waiting for a build slot behind 3 builds: xcodebuild in /src/app (3m20s), "
              "swift (pid " +
                  std::to_string(self) + "), a build; 1 build waits ahead of you\n");
}

TEST(BuildGateOccupancy, AFreeSlotLosesItsRecordAHeldOneKeepsIt) {
    testing::TempHome home;
    const auto self = static_cast<int32_t>(::getpid());
    const testing::HeldSlot held(0, std::to_string(self) + " swift build\n");
    // The slot file has text in it but nobody holds the slot, so it must count as free in spite of
    // that text.
    testing::writeText(slotFile(1), "999 swift build\n");
    ASSERT_FALSE(writeRecord(holderFile(0), running(self, Tool::swift, "/a", 1)));
    ASSERT_FALSE(writeRecord(holderFile(1), running(self, Tool::swift, "/b", 1)));
    // Asking for the status is also what clears the record of the free slot, so this call has to
    // come before the two checks on the files.
    EXPECT_EQ(status(2).running, 1);
    EXPECT_TRUE(std::filesystem::exists(holderFile(0)));
    EXPECT_FALSE(std::filesystem::exists(holderFile(1)));
}

TEST(BuildGateMessages, QueuedAndTimeoutLinesNameHoldersAndPlace) {
    const std::filesystem::path home = "/Users/me";
    // The fixed start time of 1 does no harm, because the functions under test only format what
    // they are given and do not ask whether the process runs.
    const auto record = [](int32_t pid, Tool tool, const char* folder, int64_t since) {
        return EntrantRecord{pid, tool, folder, 1, since};
    };
    const Holder app{{0, {10, "xcodebuild -scheme App"}},
                     record(10, Tool::xcodebuild, "/Users/me/src/app", 0)};
    const Holder pkg{{1, {11, "swift build"}},
                     record(11, Tool::swift, "/Users/me/src/pkg", 152 * oneSecond)};
    const Holder unnamed{{2, {0, ""}}, std::nullopt};
    // Two traps in one folder: it begins with the same letters as the home folder but is not
    // inside it, so it must not be shortened to "~", and its escape character must reach the
    // terminal as "?".
    const Holder odd{{3, {12, "swift build"}}, record(12, Tool::swift, "/Users/meow/\x1b[2J", 0)};
    // App has run since 0, which gives 192 s or 3m12s; pkg since 152 s, which gives 40s.
    const auto now = 192 * oneSecond;
    const auto waiter = record(20, Tool::swift, "/tmp", 100 * oneSecond);
    const auto other = record(21, Tool::swift, "/tmp", 150 * oneSecond);
    struct Case {
        Occupancy occupancy;
        int32_t pid;
        const char* queued;
        const char* timeout;
    };
    // Pid 21 is second in the queue and has one build ahead. Pid 22 is not in the queue, so both
    // waiters are ahead of it. With no holders the queued line leaves out the "behind" part and
    // the timeout line is empty.
    const Case cases[] = {
        {{{app, pkg}, {waiter, other}},
         21,
         "kettle: waiting for a build slot behind 2 builds: xcodebuild in ~/src/app (3m12s), "
         "swift in ~/src/pkg (40s); 1 build waits ahead of you\n",
         "kettle: the build slots are held by xcodebuild in ~/src/app (3m12s), swift in "
         "~/src/pkg (40s)\n"},
        {{{unnamed}, {waiter, other}},
         22,
         "kettle: waiting for a build slot behind 1 build: a build; 2 builds wait ahead of you\n",
         "kettle: the build slots are held by a build\n"},
        {{{odd}, {}},
         22,
         "kettle: waiting for a build slot behind 1 build: swift in /Users/meow/?[2J (3m12s); no "
         "build waits ahead of you\n",
         "kettle: the build slots are held by swift in /Users/meow/?[2J (3m12s)\n"},
        {{{}, {waiter}}, 20, "kettle: waiting for a build slot; no build waits ahead of you\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(queuedDetailLine(c.occupancy, c.pid, now, home), c.queued);
        EXPECT_EQ(timeoutHoldersLine(c.occupancy, now, home), c.timeout);
    }
}

TEST(BuildGateSummary, HoldersAndQueuedBuildsAreNewKeysAndLines) {
    testing::TempHome home;
    const auto self = static_cast<int32_t>(::getpid());
    // Slot 1 is taken before slot 0, yet the summary has to list them by slot number.
    const testing::HeldSlot held(1, std::to_string(self) + " swift build\n");
    // This slot has no record, so its summary entry can give only the slot and the pid from the
    // slot text.
    const testing::HeldSlot unnamed(0, "4242 xcodebuild build\n");
    ASSERT_FALSE(writeRecord(holderFile(1), running(self, Tool::swift, home.home() / "pkg", 0)));
    ASSERT_FALSE(writeRecord(waiterFile(self), running(self, Tool::xcodebuild, "/src/app", 0)));

    auto map = summary(Limits(2, 5, 10, 60));
    ASSERT_TRUE(map["holders"].is_array() && map["holders"].size() == 2);
    EXPECT_EQ(map["holders"][0], nlohmann::json::parse(R"({"slot": 0, "pid": 4242})"));
    EXPECT_EQ(map["holders"][1]["tool"], "swift");
    EXPECT_EQ(map["holders"][1]["since"], "1970-01-01T00:00:00Z");
    // The elapsed time depends on the real clock, so only its type can be checked.
    EXPECT_TRUE(map["holders"][1]["seconds"].is_number_integer());
    EXPECT_EQ(map["queued_builds"][0]["folder"], "/src/app");
    // The keys every reader knew stay as they were.
    EXPECT_EQ(map["builds"], nlohmann::json::parse(R"([{"pid": 4242, "command": "xcodebuild build"},
        {"pid": )" + std::to_string(self) + R"(, "command": "swift build"}])"));

    // Fixed values replace the elapsed times, so that the text below can be compared exactly: 192
    // becomes 3m12s and 40 becomes 40s.
    map["holders"][1]["seconds"] = 192;
    map["queued_builds"][0]["seconds"] = 40;
    EXPECT_EQ(whoText(map, home.home()),
              "  slot 0: pid 4242\n"
              "  slot 1: swift in ~/pkg (3m12s), pid " +
                  std::to_string(self) +
                  "\n"
                  "  queued 1: xcodebuild in /src/app (40s), pid " +
                  std::to_string(self) + "\n");
}

/// Waiting on a clock that jumps two seconds a poll and a sleep that does not wait.
struct FakeWait {
    // Only the sleep function moves this time forward, so a wait of 30 seconds ends without real
    // delay.
    std::chrono::steady_clock::time_point time{};
    std::string printed;

    // The functions capture this object by pointer, so it must outlive the wait that uses them.
    SlotWaitWorld world(bool onTerminal) {
        return {.now = [this] { return time; },
                .sleep = [this](std::chrono::microseconds) { time += 2s; },
                .print = [this](std::string_view text) { printed += text; },
                .onTerminal = onTerminal,
                .home = "/"};
    }
};

TEST(BuildGateWait, ProgressLinesOnlyOnATerminalAndTheWaiterRecordGoesAfterwards) {
    testing::TempHome home;
    const testing::HeldSlot held(0, "4242 xcodebuild build\n");
    // One record serves both rounds. It can, because each wait removes its waiter file when it
    // ends.
    const auto self = ownRecord(Tool::swift, nowMicros());
    const std::string queued =
        "kettle: 1 build already running; queued.\n"
        "kettle: waiting for a build slot behind 1 build: xcodebuild (pid 4242); no build waits "
        "ahead of you\n";
    for (const bool onTerminal : {false, true}) {
        // Made anew for each round, so that the clock and the printed text start from nothing.
        FakeWait fake;
        const auto wait = waitForSlot(Limits(1, 2, 10, 30), self, fake.world(onTerminal));
        // The slot stays held throughout, so the wait runs into its limit and returns no
        // descriptor.
        EXPECT_FALSE(wait.fd);
        EXPECT_FALSE(std::filesystem::exists(waiterFile(self.pid)));
        if (!onTerminal) {
            EXPECT_EQ(fake.printed, queued);
            continue;
        }
        // Asserted, because substr() throws when the printed text is shorter than the part it
        // skips.
        ASSERT_TRUE(fake.printed.starts_with(queued)) << fake.printed;
        const std::string progress = fake.printed.substr(queued.size());
        // Progress comes every 10 seconds of the fake clock. At 30 seconds the limit is reached
        // and the wait ends without a third line.
        EXPECT_EQ(progress,
                  "kettle: waiting for a build slot, 10s: behind 1 build: xcodebuild (pid 4242); "
                  "no build waits ahead of you\n"
                  "kettle: waiting for a build slot, 20s: behind 1 build: xcodebuild (pid 4242); "
                  "no build waits ahead of you\n");
    }
}

}  // namespace
}  // namespace kettle::BuildGate
