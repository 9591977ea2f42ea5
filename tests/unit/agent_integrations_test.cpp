#include "agents/agent_integrations.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "temp_home.h"

namespace kettle::AgentIntegrations {
namespace {

namespace fs = std::filesystem;

const fs::path daemon = "/Applications/Kettle.app/Contents/MacOS/kettled";

using Outcomes = std::vector<std::pair<std::string, std::string>>;

Outcomes installAllByName(const fs::path& daemonPath) {
    Outcomes outcomes;
    for (const auto& [target, outcome] : installAll(daemonPath)) {
        outcomes.emplace_back(target.name, outcome);
    }
    return outcomes;
}

const Target& target(const std::string& id) {
    for (const auto& t : targets()) {
        if (t.id == id) return t;
    }
    throw std::out_of_range(id);
}

fs::path home(const std::string& relative) {
    return fs::path(std::getenv("HOME")) / relative;
}

std::string text(const fs::path& file) {
    return readFile(file).value_or("<unreadable>");
}

TEST(AgentSkill, TextIsExact) {
    const std::string d = daemon.string();
    const std::string expected =
        "---\n"
        "name: kettle\n"
        "description: Take turns on this Mac's shared iOS simulators and Xcode builds through "
        "Kettle. Use before any work that builds to, boots, installs on, runs on, taps through or "
        "screenshots an iOS simulator, and before running xcodebuild or swift build/test/run. "
        "Kettle hands out one simulator per agent for a stated number of minutes and queues "
        "builds so they don't take every core.\n"
        "---\n"
        "<!-- installed by Kettle; Settings \u203a Agents removes it -->\n"
        "\n"
        "# Kettle: simulators and builds on a shared Mac\n"
        "\n"
        "More than one coding agent shares this Mac. Kettle, a menu bar app, keeps a pool of iOS "
        "simulators that agents take turns on, and a build gate that admits a limited number of "
        "builds at once. Following it keeps the Mac responsive and keeps two agents off one "
        "simulator.\n"
        "\n"
        "## Simulators\n"
        "\n"
        "Take a simulator from Kettle's queue rather than creating, cloning, booting or picking "
        "one by name, because an unqueued simulator is invisible to the cap and can be wiped out "
        "from under you when its pool turn ends.\n"
        "\n"
        "Use the MCP tools when your session lists them: `request_simulator`, "
        "`wait_for_simulator`, `check_request`, `extend_lease`, `release_simulator`, "
        "`cancel_request`, `lease_status` and `queue_status`. In Claude Code through the router "
        "each carries the prefix `mcp__router__harbor__`, for example "
        "`mcp__router__harbor__request_simulator`. Without them, run the same operations from "
        "the shell; each prints JSON:\n"
        "\n"
        "```bash\n" +
        d +
        " sim request --agent <name> --minutes <n> --device iphone   # or ipad, \"iPhone Duo\"\n" +
        d +
        " sim wait <request_id>            # holds up to 45 s; repeat while status is "
        "\"queued\"\n" +
        d + " sim extend <lease_id> --minutes <n>\n" + d + " sim release <lease_id>\n" + d +
        " sim cancel <request_id>\n" + d + " sim status <lease_id>\n" + d +
        " queue                            # every pool simulator, its holder, and who is waiting\n"
        "```\n"
        "\n"
        "1. Request one simulator with a stable `agent` name (your worktree or session name) and "
        "an honest estimate of the minutes. One simulator per agent: asking again returns the "
        "request you already hold.\n"
        "2. When the answer is `queued`, call `wait` (or `check_request`) again before "
        "`check_after_s` seconds pass. A request with no check-in before `expires_at` is "
        "dropped.\n"
        "3. When the answer is `granted`, use its `udid` everywhere: `xcodebuild -destination "
        "'id=<udid>'`, the Xcode MCP server's destination, `rocketsim --udid <udid>`. A project "
        "script that asks for `SIM_UDID` takes this value. The grant is real when the JSON has "
        "`\"status\": \"granted\"` and a `udid`, and `xcrun simctl list devices booted` lists "
        "that udid.\n"
        "4. Extend before `lease_expires_at` when you need longer. When time runs out while "
        "another agent waits, Kettle wipes the simulator and hands it on, and your next call "
        "answers `turn_over`: stop using that udid.\n"
        "5. Release as soon as you are done for now, including before long stretches of reading "
        "code. Releasing uninstalls your apps, resets the keychain and shuts the simulator down; "
        "pass keep_apps (`--keep-apps`) to skip the uninstall.\n"
        "\n"
        "Leave alone any simulator you do not hold: do not shut it down, erase it or delete it, "
        "because another agent is using it.\n"
        "\n"
        "## Builds\n"
        "\n"
        "Call `xcodebuild` and `swift` by name. Kettle's gate at `~/.local/bin` admits a set "
        "number of builds at once, caps each one's compile tasks and lowers its priority. "
        "`/usr/bin/xcodebuild` and `xcrun xcodebuild` skip the gate, so avoid them.\n"
        "\n"
        "- A build may print `kettle: \u2026 queued` and wait for a slot. That is the gate "
        "working; let it wait.\n"
        "- Exit code 75 means no slot came free within the wait (30 minutes by default). The Mac "
        "is busy: retry later and report it as a busy machine, not a build failure.\n"
        "- Leave `-jobs` and `-j` at the gate's cap or lower; a larger value is lowered to the "
        "cap.\n"
        "- `build-marshal` (or `" +
        d + " builds`) shows which builds hold the slots.\n";
    const std::string text = skill(daemon);
    ASSERT_TRUE(text.starts_with(expected)) << text;
    EXPECT_TRUE(text.substr(expected.size()).starts_with("\n## Every tool from the shell\n\n"));
}

// An agent without the MCP server finds every tool's command, the pool's included, each with the
// daemon's path, as one row of the table.
TEST(AgentSkill, NamesTheShellFormOfEveryTool) {
    const std::string d = daemon.string();
    const std::string text = skill(daemon);
    for (const auto* tool : {"request_simulator", "wait_for_simulator", "check_request",
                             "cancel_request", "extend_lease", "release_simulator", "lease_status",
                             "queue_status", "build_status", "init_pool"}) {
        EXPECT_NE(text.find("\n| `" + std::string(tool)), std::string::npos) << tool;
    }
    for (const auto* row :
         {"| `init_pool(spec)` | `/sim init-pool <spec> [--cap <n>]` |",
          "| `check_request(request_id, still_needed=false)` | `/sim cancel <request_id>` |",
          "| `wait_for_simulator(request_id, max_wait_seconds)` | `/sim wait <request_id> "
          "[--max-wait <seconds>] [--no-boot]` |",
          "| `build_status` | `/builds` |"}) {
        std::string expected = row;
        expected.replace(expected.find("`/") + 1, 1, d + " ");
        EXPECT_NE(text.find("\n" + expected + "\n"), std::string::npos) << expected;
    }
    EXPECT_NE(text.find("how many).\n\n## Build on your own simulator only\n"), std::string::npos);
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
    fs::create_directories(home(".codex"));
    EXPECT_EQ(installAllByName(daemon), (Outcomes{{"Claude Code", "not on this Mac"},
                                                  {"Codex", "installed"},
                                                  {"Cursor", "not on this Mac"},
                                                  {"Antigravity", "not on this Mac"},
                                                  {"Grok", "not on this Mac"}}));
    EXPECT_EQ(text(home(".agents/skills/kettle/SKILL.md")), skill(daemon));
    EXPECT_EQ(text(home(".codex/skills/kettle/SKILL.md")), skill(daemon));
    EXPECT_FALSE(fs::exists(home(".claude")));
    EXPECT_EQ(state(target("codex"), daemon).kind, State::Kind::installed);
    EXPECT_EQ(state(target("claude"), daemon).kind, State::Kind::notInstalled);
}

TEST(AgentSkill, AntigravityCountsWithEitherHome) {
    testing::TempHome temp;
    EXPECT_FALSE(isPresent(target("agy")));
    fs::create_directories(home(".gemini/config"));
    EXPECT_TRUE(isPresent(target("agy")));
}

TEST(AgentSkill, StatesFollowEachDirectory) {
    testing::TempHome temp;
    fs::create_directories(home(".codex"));
    const auto& codex = target("codex");
    const auto agents = home(".agents/skills/kettle/SKILL.md");
    const auto own = home(".codex/skills/kettle/SKILL.md");
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::absent);

    testing::writeText(agents, skill(daemon));
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::absent);
    testing::writeText(own, skill("/old/kettled"));
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::outdated);
    // The executable moved: outdated until the next install.
    ASSERT_TRUE(install(codex, "/new/kettled").ok());
    EXPECT_EQ(state(codex, daemon).kind, State::Kind::outdated);
    EXPECT_EQ(state(codex, "/new/kettled").kind, State::Kind::installed);
}

TEST(AgentSkill, HandWrittenSkillIsNeverTouched) {
    testing::TempHome temp;
    fs::create_directories(home(".claude"));
    const auto mine = home(".claude/skills/kettle/SKILL.md");
    testing::writeText(mine, "my own kettle notes\n");
    testing::writeText(home(".claude/skills/kettle/extra.md"), "more\n");

    EXPECT_EQ(state(target("claude"), daemon), (State{State::Kind::foreign, mine}));
    const std::string message = mine.string() +
                                " already exists and Kettle didn\u2019t write it; move it aside to "
                                "install Kettle\u2019s skill";
    EXPECT_EQ(install(target("claude"), daemon).error, message);
    EXPECT_EQ(installAllByName(daemon)[0],
              (std::pair<std::string, std::string>{"Claude Code", message}));
    remove(target("claude"));
    EXPECT_EQ(text(mine), "my own kettle notes\n");
    EXPECT_TRUE(fs::exists(home(".claude/skills/kettle/extra.md")));
}

TEST(AgentSkill, ForeignSecondDirectoryKeepsTheFirstInstalled) {
    testing::TempHome temp;
    fs::create_directories(home(".codex"));
    testing::writeText(home(".codex/skills/kettle/SKILL.md"), "hand written\n");
    EXPECT_FALSE(install(target("codex"), daemon).ok());
    EXPECT_EQ(text(home(".agents/skills/kettle/SKILL.md")), skill(daemon));
}

TEST(AgentSkill, RemoveDeletesTheWholeOwnedDirectory) {
    testing::TempHome temp;
    fs::create_directories(home(".grok"));
    ASSERT_TRUE(install(target("grok"), daemon).ok());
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
    const auto outcome = install(target("cursor"), daemon);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_NE(outcome.error->find(home(".cursor/skills/kettle").string()), std::string::npos);
}

}  // namespace
}  // namespace kettle::AgentIntegrations
