/*
 * Checks what the build gate reports about itself, using a temporary home and slot files held by
 * HeldSlot. A slot counts as busy while its file is locked, and a waiter counts while the pid in
 * its file name is alive; the text inside a slot file supplies just the pid and command to show.
 * The summary tests carry the same state on into JSON and then into plain text. Tests that touch
 * files create the TempHome first, because the gate's paths have to resolve inside it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "gate/build_slots.h"
#include "gate/build_summary.h"
#include "held_slot.h"
#include "temp_home.h"

namespace kettle::BuildGate {
namespace {

TEST(BuildGateSlots, HolderLinesParse) {
    struct Case {
        const char* text;
        RunningBuild expected;
    };
    // The first word is consumed as the pid whether or not it is one: "abc" and the out-of-range
    // 99999999999 both give 0, and the rest of the line is still kept as the command.
    const Case cases[] = {
        {"4242 xcodebuild -scheme App build\n", {4242, "xcodebuild -scheme App build"}},
        {"  17 swift build  \n", {17, "swift build"}},
        {"17", {17, ""}},
        {"17 swift \n", {17, "swift"}},
        {"abc swift build", {0, "swift build"}},
        {"99999999999 swift", {0, "swift"}},
        {"", {0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHolderLine(c.text), c.expected);
    }
}

TEST(BuildGateSlots, OnlyLockedSlotsCount) {
    testing::TempHome home;
    EXPECT_EQ(status(2), (Status{0, 0}));
    EXPECT_TRUE(runningBuilds(2).empty());

    const testing::HeldSlot first(0, "4242 xcodebuild -scheme App build\n");
    const testing::HeldSlot third(2, "not a pid\n");
    // A free slot file keeps the line of its last holder and still means nothing.
    testing::writeText(slotFile(1), "999 swift build\n");

    EXPECT_EQ(status(3).running, 2);
    EXPECT_EQ(runningBuilds(3),
              (std::vector<RunningBuild>{{4242, "xcodebuild -scheme App build"}, {0, "a pid"}}));
    // Probing leaves the holders' locks alone.
    EXPECT_EQ(status(3).running, 2);
}

// Slot 5 lies beyond a limit of 3 and is still counted, so lowering the limit does not hide a
// build in one of the low slots.
TEST(BuildGateSlots, ScanCoversAtLeastEightSlots) {
    testing::TempHome home;
    const testing::HeldSlot low(5, "1 swift build\n");
    const testing::HeldSlot high(9, "2 swift build\n");
    // After a change from 12 slots to 3 the build in slot 9 is no longer seen.
    EXPECT_EQ(status(3).running, 1);
    EXPECT_EQ(runningBuilds(3), (std::vector<RunningBuild>{{1, "swift build"}}));
    EXPECT_EQ(status(12).running, 2);
}

TEST(BuildGateSlots, WaitingCountsLiveProcessesOnly) {
    testing::TempHome home;
    std::filesystem::create_directories(stateDir());
    for (const auto& name :
         {"waiting-" + std::to_string(getpid()), "waiting-" + std::to_string(getppid()),
          std::string("waiting-2147483646"), std::string("waiting-0"), std::string("waiting--1"),
          std::string("waiting-x"), std::string("slot-0")}) {
        testing::writeText(stateDir() / name, "");
    }
    // This process and its parent are alive; a pid that does not exist, group ids and junk are not.
    EXPECT_EQ(status(2).waiting, 2);
    // Counting is read-only: the file of a dead waiter is skipped, not deleted.
    EXPECT_TRUE(std::filesystem::exists(stateDir() / "waiting-2147483646"));
}

TEST(BuildGateSlots, MissingStateDirectoryCountsNothing) {
    testing::TempHome home;
    EXPECT_EQ(status(4), (Status{0, 0}));
}

TEST(BuildGateSummary, MapAndText) {
    testing::TempHome home;
    const testing::HeldSlot held(1, "4242 xcodebuild -scheme App build\n");
    const auto map = summary(Limits(2, 5, 10, 60));
    // One locked slot appears twice, as a build with its command and as a holder with its slot
    // number.
    EXPECT_EQ(map, nlohmann::json::parse(R"({"slots": 2, "jobs_per_build": 5, "running": 1,
        "waiting": 0, "builds": [{"pid": 4242, "command": "xcodebuild -scheme App build"}],
        "holders": [{"slot": 1, "pid": 4242}], "queued_builds": []})"));
    EXPECT_EQ(summaryText(map),
              "1 of 2 build slots busy \u00b7 0 queued \u00b7 5 compile tasks per build\n"
              "  pid 4242  xcodebuild -scheme App build\n"
              "  slot 1: pid 4242\n");
}

// Absent numbers print as 0 and an absent command as nothing, which leaves the two separating
// spaces after "pid 5". A null document is treated like an empty one.
TEST(BuildGateSummary, TextToleratesMissingValues) {
    EXPECT_EQ(summaryText(nlohmann::json::parse(R"({"slots": 3, "builds": [{"command": "x"},
        {"pid": 5}]})")),
              "0 of 3 build slots busy \u00b7 0 queued \u00b7 0 compile tasks per build\n"
              "  pid 0  x\n"
              "  pid 5  \n");
    EXPECT_EQ(summaryText(nlohmann::json()),
              "0 of 0 build slots busy \u00b7 0 queued \u00b7 0 compile tasks per build\n");
}

}  // namespace
}  // namespace kettle::BuildGate
