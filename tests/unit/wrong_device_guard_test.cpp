// The build gate's wrong-device guard: which destinations name a pool simulator, who counts as
// its holder, and how a process is recognised as the one a lease names.
#include <gtest/gtest.h>

#include "base/process_identity.h"
#include "gate/build_destinations.h"
#include "temp_home.h"
#include "wrong_device_guard.h"

namespace kettle {
namespace {

using BuildGate::Destination;
using testing::TempHome;
using testing::writeText;

TEST(BuildDestinations, ReadsIdsAndNamesInEveryForm) {
    // Each expected entry is an id and a name, one of them empty. Keys match in either case and
    // lose the blanks around them, as values do, so " Name = Harbor iPhone 1 " gives "Harbor
    // iPhone 1"; platform and OS are passed over. A generic platform, the separate option
    // -destination-timeout and a last -destination without its value give no entry.
    const struct {
        std::vector<std::string> args;
        std::vector<Destination> expected;
    } cases[] = {
        {{"-destination", "id=ABC"}, {{"ABC", ""}}},
        {{"-destination", "platform=iOS Simulator,id=ABC"}, {{"ABC", ""}}},
        {{"-destination", "platform=iOS Simulator, Name = Harbor iPhone 1 ,OS=latest"},
         {{"", "Harbor iPhone 1"}}},
        {{"-destination", "ID=ABC", "build", "-destination", "name=X"}, {{"ABC", ""}, {"", "X"}}},
        {{"-destination", "generic/platform=iOS Simulator"}, {}},
        {{"-destination-timeout", "id=ABC"}, {}},
        {{"build", "-destination"}, {}},
        {{"-scheme", "App", "build"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildGate::destinations(c.args), c.expected) << c.args.back();
    }
}

// Runs on the live test process and its parent, so the ids and start times are real ones.
TEST(ProcessAncestry, KnowsItsOwnLineAndNoReusedId) {
    using namespace ProcessAncestry;
    const auto self = identify(ownPid());
    const auto parent = parentOf(ownPid());
    ASSERT_TRUE(self && parent);
    // A process counts as descending from itself, so a holder that starts the build directly is
    // admitted too.
    EXPECT_TRUE(descendsFrom(ownPid(), *self));
    EXPECT_TRUE(descendsFrom(ownPid(), *parent));
    // Ancestry goes one way: the parent does not descend from its child.
    EXPECT_FALSE(descendsFrom(parent->pid, *self));
    // The same id with another start time is a later process that took the id over.
    EXPECT_FALSE(descendsFrom(ownPid(), ProcessIdentity{parent->pid, parent->started + 100}));
    EXPECT_FALSE(descendsFrom(ownPid(), ProcessIdentity{parent->pid, parent->started - 100}));
    // Login shells carry a leading dash, as in "-zsh". The names below must fail, "shell" among
    // them, so a match on the first letters "sh" is not enough.
    for (const auto* shell : {"sh", "bash", "-zsh", "dash", "fish"})
        EXPECT_TRUE(isShellName(shell));
    for (const auto* program : {"kettled", "claude", "node", "shell", ""})
        EXPECT_FALSE(isShellName(program)) << program;
}

// Both simulators are in the pool file, but only this one gets a lease directory.
constexpr std::string_view kHeld = "ABCDEF01-2222-3333-4444-555555555555";
constexpr std::string_view kFree = "66666666-7777-8888-9999-AAAAAAAAAAAA";

/// The parts one after another; appending keeps GCC's bounds warning quiet where `+` chains do not.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) text.append(part);
    return text;
}

// Gives each test its own home with a pool of two simulators, the first leased to mcp:a1. A test
// that needs another lease calls lease again, which writes to the same path.
class WrongDeviceGuardTest : public ::testing::Test {
  protected:
    TempHome home;
    // Built from home, so it has to be declared after it.
    std::filesystem::path harbor = home.path() / "harbor";
    // The same pid and start time as in the lease that SetUp writes. The fraction .25 is exact in
    // binary, so the number read from the JSON can compare equal to this one.
    const ProcessIdentity holder{4242, 1000.25};

    void SetUp() override {
        writeText(harbor / "pool.json",
                  cat({R"({"devices":[{"udid":")", kHeld,
                       R"(","name":"Harbor iPhone 1","kind":"iphone","type":"iPhone 17"},)",
                       R"({"udid":")", kFree,
                       R"(","name":"Harbor iPhone 2","kind":"iphone","type":"iPhone 17"}]})"}));
        lease(R"({"owner":"mcp:a1","request_id":"req_1","since":1,)"
              R"("holder":{"pid":4242,"started":1000.25}})");
    }

    // The directory name is the held simulator's id; the text may be broken JSON, as the last test
    // needs.
    void lease(const std::string& text) {
        writeText(harbor / "leases" / std::string(kHeld) / "lease.json", text);
    }

    // Gives the refusal text, or nothing when the build is admitted. The caller's ancestry is
    // faked: it holds only for the one identity in ancestor, and with the default for none, so the
    // real process tree of the test plays no part.
    std::optional<std::string> refusal(const std::vector<std::string>& args,
                                       const std::string& agent = "",
                                       std::optional<ProcessIdentity> ancestor = std::nullopt) {
        const cli::BuildCaller caller{
            agent, [ancestor](const ProcessIdentity& named) { return ancestor == named; }};
        return cli::wrongDeviceRefusal(args, harbor, caller);
    }
};

TEST_F(WrongDeviceGuardTest, AdmitsOnlyTheHoldersBuildsOnAHeldSimulator) {
    // The lease's owner is "mcp:a1", but the message shows the agent's name without the prefix.
    const std::string byA1 = cat({"kettle: ", kHeld,
                                  " (Harbor iPhone 1) is held by a1; request your own simulator "
                                  "with request_simulator or kettled sim request\n"});
    const std::string byId = cat({"id=", kHeld});
    // The held id in lower case, while the pool file has it in upper case; it must still be
    // refused.
    const std::string lower = "id=abcdef01-2222-3333-4444-555555555555";
    const std::string freeId = cat({"id=", kFree});
    // The destination decides whether a held simulator is meant, then the agent's name or the
    // ancestor decides whether the caller holds it. One held simulator among several destinations
    // is enough to refuse. Names must match whole: "Harbor iPhone" is not "Harbor iPhone 1".
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string agent;
        std::optional<ProcessIdentity> ancestor;
        std::optional<std::string> expected;
    } cases[] = {
        {"by id, someone else", {"-destination", byId, "build"}, "", {}, byA1},
        {"by id in lower case",
         {"-destination", cat({"platform=iOS Simulator,", lower})},
         "",
         {},
         byA1},
        {"by name", {"-destination", "platform=iOS Simulator,name=Harbor iPhone 1"}, "", {}, byA1},
        {"second destination",
         {"-destination", "name=Other", "-destination", "name=Harbor iPhone 1"},
         "",
         {},
         byA1},
        {"another agent's name", {"-destination", "name=Harbor iPhone 1"}, "a2", {}, byA1},
        {"the holder by name", {"-destination", "name=Harbor iPhone 1"}, "a1", {}, std::nullopt},
        {"the holder by ancestry",
         {"-destination", "name=Harbor iPhone 1"},
         "",
         holder,
         std::nullopt},
        {"a simulator nobody holds", {"-destination", freeId}, "", {}, std::nullopt},
        {"not a pool simulator",
         {"-destination", "id=AAAAAAAA-2222-3333-4444-555555555555"},
         "",
         {},
         std::nullopt},
        {"a name no pool simulator has",
         {"-destination", "name=Harbor iPhone"},
         "",
         {},
         std::nullopt},
        {"no destination", {"-scheme", "App", "build"}, "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.args, c.agent, c.ancestor), c.expected) << c.what;
    }
}

TEST_F(WrongDeviceGuardTest, LeasesOutsideTheQueueAndWithoutAHolderStillGuard) {
    const std::vector<std::string> args{"-destination", "name=Harbor iPhone 1"};
    // An owner with the "cli:" prefix is shown and compared with the prefix kept, unlike "mcp:a1",
    // which is matched as "a1".
    lease(R"({"owner":"cli:bob","request_id":"x","since":1})");
    // The lease names no holder, so a matching ancestor cannot admit this caller.
    const auto byBob = refusal(args, "", holder);
    ASSERT_TRUE(byBob);
    EXPECT_NE(byBob->find("is held by cli:bob;"), std::string::npos) << *byBob;
    EXPECT_EQ(refusal(args, "cli:bob"), std::nullopt);

    // A lease written before holders were recorded: only the agent's name admits.
    lease(R"({"owner":"mcp:a1","request_id":"req_1","since":1})");
    EXPECT_TRUE(refusal(args, "", holder));
    EXPECT_EQ(refusal(args, "a1"), std::nullopt);

    // A lease directory whose file is unreadable is still a hold, by someone unknown.
    lease("not json");
    // Even a1 is refused, since the owner cannot be read from the file.
    const auto unknown = refusal(args, "a1");
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->find("is held by unknown;"), std::string::npos) << *unknown;
}

}  // namespace
}  // namespace kettle
