/*
 * Tests the skill text written for coding agents and its life on disk: install, state and remove
 * for each target. The tests that touch files first create a TempHome, then make an agent's folder
 * below HOME to have that agent count as present. They compare the files with what skill returns
 * for a given daemon path, so a changed path is enough to make an installed skill outdated.
 */
#include "agents/agent_integrations.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "golden.h"
#include "temp_home.h"

namespace kettle::AgentIntegrations {
namespace {

namespace fs = std::filesystem;

const fs::path daemon = "/Applications/Kettle.app/Contents/MacOS/kettled";

using Outcomes = std::vector<std::pair<std::string, std::string>>;

// Reduces each target to its name, so that a single comparison covers the outcomes and their
// order.
Outcomes installAllByName(const fs::path& daemonPath) {
    Outcomes outcomes;
    for (const auto& [target, outcome] : installAll(daemonPath)) {
        outcomes.emplace_back(target.name, outcome);
    }
    return outcomes;
}

// An unknown id throws, so a mistyped one fails the test instead of passing for some other target.
const Target& target(const std::string& id) {
    for (const auto& t : targets()) {
        if (t.id == id) return t;
    }
    throw std::out_of_range(id);
}

// HOME is read on each call, so a test must create its TempHome first or it would work in the real
// home.
fs::path home(const std::string& relative) {
    return fs::path(std::getenv("HOME")) / relative;
}

// The placeholder makes a missing file differ from an empty one and shows up in the failure
// message.
std::string text(const fs::path& file) {
    return readFile(file).value_or("<unreadable>");
}

// The guide is the owner's text, in tests/golden/skill-guide.md with {kettled} for the
// daemon's path; the table of shell forms after it is checked row by row below.
TEST(AgentSkill, GuideIsExact) {
    const std::string text = skill(daemon);
    const std::string heading = "\n## Every tool from the shell\n\n";
    const auto table = text.find(heading);
    ASSERT_NE(table, std::string::npos) << text;
    // Only the text before the table's heading is compared, with the path swapped for the
    // placeholder so that the golden file does not depend on it.
    EXPECT_TRUE(testing::matchesGolden(
        "skill-guide.md",
        testing::replacedAll(text.substr(0, table), daemon.string(), "{kettled}")));
}

// An agent without the MCP server finds every tool's command, the pool's included, each with the
// daemon's path, as one row of the table.
TEST(AgentSkill, NamesTheShellFormOfEveryTool) {
    const std::string d = daemon.string();
    const std::string text = skill(daemon);
    for (const auto* tool : {"request_simulator", "wait_for_simulator", "check_request",
                             "cancel_request", "extend_lease", "release_simulator", "lease_status",
                             "queue_status", "build_status", "init_pool"}) {
        // The line feed ties the match to the start of a row. There is no closing backtick,
        // because arguments may follow the name.
        EXPECT_NE(text.find("\n| `" + std::string(tool)), std::string::npos) << tool;
    }
    for (const auto* row :
         {"| `init_pool(spec)` | `/sim init-pool <spec> [--cap <n>]` |",
          "| `check_request(request_id, still_needed=false)` | `/sim cancel <request_id>` |",
          "| `wait_for_simulator(request_id, max_wait_seconds)` | `/sim wait <request_id> "
          "[--max-wait <seconds>] [--no-boot]` |",
          "| `build_status` | `/builds` |"}) {
        // The first "`/" opens the shell form, and its slash gives way to the daemon's path and a
        // space: `/builds` becomes `/Applications/Kettle.app/Contents/MacOS/kettled builds`.
        std::string expected = row;
        expected.replace(expected.find("`/") + 1, 1, d + " ");
        EXPECT_NE(text.find("\n" + expected + "\n"), std::string::npos) << expected;
    }
    EXPECT_NE(text.find("how many).\n\n## Build on your own simulator only\n"), std::string::npos);
    // The search starts at the section's heading, so a mention earlier in the text does not count.
    EXPECT_NE(text.find("`KETTLE_AGENT`", text.find("## Build on your own")), std::string::npos);
}

TEST(AgentSkill, TargetsInTableOrder) {
    std::vector<std::string> ids;
    for (const auto& t : targets()) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "cursor", "agy", "grok"}));
    EXPECT_EQ(target("agy").homes,
              (std::vector<std::string>{"~/.gemini/antigravity", "~/.gemini/config"}));
}

TEST(AgentSkill, OnlyCodexPresentGetsBothDirectories) {
    testing::TempHome temp;
    // The agent's folder alone makes it present; no skill is in it yet.
    fs::create_directories(home(".codex"));
    EXPECT_EQ(installAllByName(daemon), (Outcomes{{"Claude Code", "not on this Mac"},
                                                  {"Codex", "installed"},
                                                  {"Cursor", "not on this Mac"},
                                                  {"Antigravity", "not on this Mac"},
                                                  {"Grok", "not on this Mac"}}));
    EXPECT_EQ(text(home(".agents/skills/kettle/SKILL.md")), skill(daemon));
    EXPECT_EQ(text(home(".codex/skills/kettle/SKILL.md")), skill(daemon));
    // Installing must not create the folder of an absent agent, or that agent would count as
    // present the next time.
    EXPECT_FALSE(fs::exists(home(".claude")));
    EXPECT_EQ(state(target("codex"), daemon).kind, State::Kind::installed);
    // notInstalled means that the agent itself is missing; an agent that is there without the
    // skill is absent, as the next tests show.
    EXPECT_EQ(state(target("claude"), daemon).kind, State::Kind::notInstalled);
}

TEST(AgentSkill, AntigravityCountsWithEitherHome) {
    testing::TempHome temp;
    EXPECT_FALSE(isPresent(target("agy")));
    fs::create_directories(home(".gemini/config"));
    EXPECT_TRUE(isPresent(target("agy")));
}

// Takes Codex, which has two skill directories, through its states: absent while either file is
// missing, outdated when one names another daemon, installed when both match the path asked about.
TEST(AgentSkill, StatesFollowEachDirectory) {
    testing::TempHome temp;
    fs::create_directories(home(".codex"));
    const auto& codex = target("codex");
    const auto agents = home(".agents/skills/kettle/SKILL.md");
    const auto own = home(".codex/skills/kettle/SKILL.md");
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::absent);

    testing::writeText(agents, skill(daemon));
    // One of the two files is not enough.
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::absent);
    testing::writeText(own, skill("/old/kettled"));
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::outdated);
    // The executable moved: outdated until the next install.
    ASSERT_TRUE(install(codex, "/new/kettled").ok());
    // The files now name /new/kettled, so the same files are outdated for one path and installed
    // for the other.
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::outdated);
    EXPECT_EQ(state(codex, "/new/kettled").kind, State::Kind::installed);
}

TEST(AgentSkill, HandWrittenSkillIsNeverTouched) {
    testing::TempHome temp;
    fs::create_directories(home(".claude"));
    const auto mine = home(".claude/skills/kettle/SKILL.md");
    testing::writeText(mine, "my own kettle notes\n");
    testing::writeText(home(".claude/skills/kettle/extra.md"), "more\n");

    // The state carries the file that stands in the way, which the error message then names.
    EXPECT_EQ(state(target("claude"), daemon), (State{State::Kind::foreign, mine}));
    const std::string message = mine.string() +
                                " already exists and Kettle didn\u2019t write it; move it aside to "
                                "install Kettle\u2019s skill";
    EXPECT_EQ(install(target("claude"), daemon).error, message);
    // Claude Code comes first in the table, so its outcome is at index 0; for a failure the
    // outcome is the error text.
    EXPECT_EQ(installAllByName(daemon)[0],
              (std::pair<std::string, std::string>{"Claude Code", message}));
    // Removing has to recognise the file as not its own and leave the whole directory, the extra
    // file included.
    remove(target("claude"));
    EXPECT_EQ(text(mine), "my own kettle notes\n");
    EXPECT_TRUE(fs::exists(home(".claude/skills/kettle/extra.md")));
}

TEST(AgentSkill, ForeignSecondDirectoryKeepsTheFirstInstalled) {
    testing::TempHome temp;
    fs::create_directories(home(".codex"));
    testing::writeText(home(".codex/skills/kettle/SKILL.md"), "hand written\n");
    // The directories are written in order and a later failure does not undo an earlier one:
    // .agents keeps its skill although the install as a whole fails.
    EXPECT_FALSE(install(target("codex"), daemon).ok());
    EXPECT_EQ(text(home(".agents/skills/kettle/SKILL.md")), skill(daemon));
}

TEST(AgentSkill, RemoveDeletesTheWholeOwnedDirectory) {
    testing::TempHome temp;
    fs::create_directories(home(".grok"));
    ASSERT_TRUE(install(target("grok"), daemon).ok());
    // A file added beside an installed skill goes with it, since ownership covers the directory;
    // the skills folder above stays.
    testing::writeText(home(".grok/skills/kettle/notes.txt"), "x");
    remove(target("grok"));
    EXPECT_FALSE(fs::exists(home(".grok/skills/kettle")));
    EXPECT_TRUE(fs::exists(home(".grok/skills")));
    EXPECT_EQ(state(target("grok"), daemon).kind, State::Kind::absent);
}

TEST(AgentSkill, UnwritableDirectoryReportsTheError) {
    testing::TempHome temp;
    // A file where the skills directory should be.
    testing::writeText(home(".cursor/skills"), "not a directory");
    // Creating the skill's directory below a plain file must fail, and the error has to name the
    // directory that could not be made.
    const auto outcome = install(target("cursor"), daemon);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_NE(outcome.error->find(home(".cursor/skills/kettle").string()), std::string::npos);
}

}  // namespace
}  // namespace kettle::AgentIntegrations
