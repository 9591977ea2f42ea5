/*
 * Checks what kettled integrate and take-over-queue do to a user's home: shims in ~/.local/bin,
 * skills in agents' folders and server entries in their settings files. The tests prepare a
 * temporary home, run the command as a process and compare its output and the files with exact
 * texts. Many run the command a second time or follow it with --remove, since a repeat must change
 * nothing more and a removal must bring back what the user had. Files that Kettle did not write
 * have to survive all of this unchanged.
 */
#include <gtest/gtest.h>

#include "agents/agent_integrations.h"
#include "base/atomic_file.h"
#include "base/shell.h"
#include "gate/build_slots.h"
#include "gate/gate_shims.h"
#include "programs.h"
#include "temp_home.h"

namespace kettle {
namespace {

namespace fs = std::filesystem;

// Shims, skills and server entries hold the path of the program with symbolic links resolved, so
// the expected texts have to be built from the same form.
fs::path kettled() {
    return fs::canonical(testing::binDir() / "kettled");
}

// The substitute text keeps a missing file from passing as an empty one, and it shows up plainly
// when a comparison fails.
std::string text(const fs::path& file) {
    return readFile(file).value_or("<unreadable>");
}

// Compared as part of the complete output, so a change of wording in the command has to be made
// here too.
const std::string kPathWarning =
    "build gate: a login shell finds another xcodebuild before ~/.local/bin, so builds bypass the "
    "gate; put it first on PATH, e.g. export PATH=\"$HOME/.local/bin:$PATH\" in ~/.zprofile\n";

const std::string kRegisterHint =
    "MCP server: not registered; kettled integrate --mcp registers it with Claude Code, Cursor and "
    "Codex\n";

// The names must come in the order in which the command prints them; {"Codex", "Grok"} gives two
// lines, Codex first.
std::string notOnThisMac(const std::vector<std::string>& names) {
    std::string lines;
    for (const auto& name : names) lines += name + ": not on this Mac\n";
    return lines;
}

TEST(IntegrateCommand, InstallsShimsAndSkillsThenRemovesThem) {
    testing::TempHome home;
    const auto bin = home.home() / ".local/bin";
    const auto other = home.path() / "Xcode/xcodebuild";
    testing::writeText(other, "#!/bin/sh\n");
    fs::create_directories(bin);
    // The earlier xcodebuild is a symbolic link here, which lets the test tell moving the link
    // itself from copying the file it points to.
    fs::create_symlink(other, bin / "xcodebuild");
    // An agent counts as present once its folder exists. This one folder is why Claude Code is
    // installed below and the other four are reported as not on this Mac.
    fs::create_directories(home.home() / ".claude");

    auto result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText,
              "build gate: " + bin.string() + " (previous xcodebuild kept at " + bin.string() +
                  "/xcodebuild.before-kettle)\n" + kPathWarning + "Claude Code: installed\n" +
                  notOnThisMac({"Codex", "Cursor", "Antigravity", "Grok"}) + kRegisterHint);
    EXPECT_EQ(text(bin / "xcodebuild"),
              BuildGate::gateShimText(BuildGate::Tool::xcodebuild, kettled()));
    EXPECT_EQ(text(home.home() / ".claude/skills/kettle/SKILL.md"),
              AgentIntegrations::skill(kettled()));

    // Again, with the shims first on a login shell's PATH: no warning; its own shims are
    // rewritten in place and the backup stays as it was.
    testing::writeText(home.home() / ".bash_profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.stdoutText, "build gate: " + bin.string() + "\nClaude Code: installed\n" +
                                     notOnThisMac({"Codex", "Cursor", "Antigravity", "Grok"}) +
                                     kRegisterHint);
    // A second run that took its own shim for a foreign xcodebuild would move it over the backup,
    // and the user's link would be lost. The backup must still point to the first program.
    EXPECT_EQ(fs::read_symlink(bin / "xcodebuild.before-kettle"), other);

    result = testing::runKettled({"integrate", "--remove"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText, "removed Kettle's skills and build gate\n");
    // Removal puts the backup back under its old name. swift and build-marshal had no predecessor
    // in this home, so for them nothing may remain.
    EXPECT_EQ(fs::read_symlink(bin / "xcodebuild"), other);
    EXPECT_FALSE(fs::exists(bin / "swift"));
    EXPECT_FALSE(fs::exists(bin / "build-marshal"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude/skills/kettle"));
}

/// Settings files as users keep them: comments, their own servers, their own order.
struct AgentSettings {
    fs::path claude, cursor, codex;
    // The three texts differ in layout on purpose of the comparison: they are matched byte for
    // byte after an entry is added and again after it is removed, so any reformatting would show.
    std::string claudeText =
        "{\n  \"numStartups\": 12,\n  \"mcpServers\": {\n    \"github\": {\n      \"type\": "
        "\"stdio\",\n      \"command\": \"npx\",\n      \"args\": [\"-y\", \"gh-mcp\"]\n    }\n  "
        "},\n  \"theme\": \"dark\"\n}\n";
    // Strict JSON has no comments, and this text has two. The one behind the docs entry also shows
    // where a new entry goes: after the closing brace and before the comment.
    std::string cursorText =
        "// Cursor's servers\n{\n  \"mcpServers\": {\n    \"docs\": { \"url\": "
        "\"https://docs.example/mcp\" } /* remote */\n  }\n}\n";
    std::string codexText =
        "# my Codex\nmodel = \"o4-mini\"  # cheap\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = "
        "[\"docs-mcp\"]\n\n[profiles.fast]\nmodel = \"o4-mini\"\n";

    explicit AgentSettings(const testing::TempHome& home)
        : claude(home.home() / ".claude.json"),
          cursor(home.home() / ".cursor/mcp.json"),
          codex(home.home() / ".codex/config.toml") {
        // The settings of Claude Code lie beside its folder, not in it, so the folder has to be
        // made separately. For Cursor and Codex, writing the settings file creates the folder as
        // well.
        fs::create_directories(home.home() / ".claude");
        testing::writeText(claude, claudeText);
        testing::writeText(cursor, cursorText);
        testing::writeText(codex, codexText);
    }
};

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa". The part must not be empty.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(IntegrateCommand, RegistersTheServerWithEachAgentAndRemovesExactlyThat) {
    testing::TempHome home;
    const AgentSettings files(home);
    const std::string d = kettled().string();
    // Claude Code keeps its sign-in in this file, readable by its owner only; so it stays.
    fs::permissions(files.claude, fs::perms::owner_read | fs::perms::owner_write);

    auto result = testing::runKettled({"integrate", "--mcp"});
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    // The lines about the gate and the skills come first and are covered by the test above, so the
    // comparison is limited to the end of the output.
    EXPECT_TRUE(result.stdoutText.ends_with(
        "Claude Code MCP server: registered in " + files.claude.string() +
        "\nCursor MCP server: registered in " + files.cursor.string() +
        "\nCodex MCP server: registered in " + files.codex.string() +
        "\nAntigravity, Grok MCP server: Kettle doesn\u2019t write their settings; add "
        "{\"mcpServers\": {\"kettle\": {\"command\":\"" +
        d + "\",\"args\":[\"mcp\"]}}}\n"))
        << result.stdoutText;

    // Each file holds the user's text with one entry more, and nothing else changed.
    const std::string claudeEntry =
        ",\n    \"kettle\": {\"type\":\"stdio\",\"command\":\"" + d + "\",\"args\":[\"mcp\"]}";
    // The entry goes behind the last server, with a comma put after the closing brace of github
    // and the indentation of its neighbours. The key order and the theme setting stay as they
    // were.
    EXPECT_EQ(
        text(files.claude),
        "{\n  \"numStartups\": 12,\n  \"mcpServers\": {\n    \"github\": {\n      \"type\": "
        "\"stdio\",\n      \"command\": \"npx\",\n      \"args\": [\"-y\", \"gh-mcp\"]\n    }" +
            claudeEntry + "\n  },\n  \"theme\": \"dark\"\n}\n");
    EXPECT_EQ(text(files.cursor),
              "// Cursor's servers\n{\n  \"mcpServers\": {\n    \"docs\": { \"url\": "
              "\"https://docs.example/mcp\" },\n    \"kettle\": {\"command\":\"" +
                  d + "\",\"args\":[\"mcp\"]} /* remote */\n  }\n}\n");
    // In TOML a new table can simply follow the last one. The user's text ends with a line break,
    // so the extra one in front of the header makes a blank line.
    EXPECT_EQ(text(files.codex), files.codexText + "\n[mcp_servers.kettle]\ncommand = \"" + d +
                                     "\"\nargs = [\"mcp\"]\n");
    EXPECT_EQ(count(text(files.claude), "\"kettle\""), 1u);
    EXPECT_EQ(count(text(files.cursor), "\"kettle\""), 1u);
    EXPECT_EQ(count(text(files.codex), "mcp_servers.kettle"), 1u);
    // Replacing a file through a new one can give it default permissions, which would let other
    // users read the sign-in. The mode set before the run must therefore come through the edit.
    EXPECT_EQ(fs::status(files.claude).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // Again: nothing to change, still one entry each; plain integrate no longer points at --mcp.
    EXPECT_EQ(testing::runKettled({"integrate", "--mcp"}).status, 0);
    EXPECT_EQ(count(text(files.claude), "\"kettle\""), 1u);
    // The hint about --mcp is meant for users without a registration; once the entries exist, a
    // plain integrate has to leave it out.
    EXPECT_EQ(testing::runKettled({"integrate"}).stdoutText.find("--mcp"), std::string::npos);

    result = testing::runKettled({"integrate", "--remove"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText,
              "removed Kettle's skills and build gate\n"
              "Claude Code MCP server: removed from " +
                  files.claude.string() + "\nCursor MCP server: removed from " +
                  files.cursor.string() + "\nCodex MCP server: removed from " +
                  files.codex.string() + "\n");
    // Adding and removing must cancel out exactly, including the comma and the blank line that
    // came with the entries.
    EXPECT_EQ(text(files.claude), files.claudeText);
    EXPECT_EQ(text(files.cursor), files.cursorText);
    EXPECT_EQ(text(files.codex), files.codexText);
}

TEST(IntegrateCommand, ForeignOrUnreadableSettingsAreReportedAndKept) {
    testing::TempHome home;
    const auto claude = home.home() / ".claude.json";
    const auto cursor = home.home() / ".cursor/mcp.json";
    const auto codex = home.home() / ".codex/config.toml";
    // The entry has the right name and arguments, but its command is the bare word kettled instead
    // of a full path. That is enough for it to count as somebody else's, so it may be neither
    // replaced nor removed.
    const std::string foreign =
        R"({"mcpServers": {"kettle": {"command": "kettled", "args": ["mcp"]}}})";
    const std::string broken = "model = \"o4\"\n[mcp_servers\n";
    testing::writeText(claude, foreign);
    testing::writeText(codex, broken);
    fs::create_directories(cursor.parent_path());
    // The link leads to the settings of Claude Code, so writing through it would change a second
    // agent's file, and replacing it would destroy the user's link.
    fs::create_symlink(claude, cursor);

    for (const auto& arguments : {std::vector<std::string>{"integrate", "--mcp"},
                                  std::vector<std::string>{"integrate", "--remove"}}) {
        const auto result = testing::runKettled(arguments);
        // Not being able to register is a failure of what was asked for. For --remove there is
        // nothing of Kettle's in these files, so leaving them alone is a success.
        EXPECT_EQ(result.status, arguments[1] == "--mcp" ? 1 : 0);
        for (const auto& line :
             {"Claude Code MCP server: " + claude.string() +
                  " already names a server kettle that Kettle didn\u2019t write; left alone\n",
              "Cursor MCP server: " + cursor.string() +
                  " is not a regular file; Kettle left it alone\n",
              "Codex MCP server: " + codex.string() +
                  " is not valid TOML (line 2); Kettle left it alone\n"}) {
            EXPECT_NE(result.stdoutText.find(line), std::string::npos) << arguments[1] << "\n"
                                                                       << result.stdoutText;
        }
        EXPECT_EQ(text(claude), foreign);
        EXPECT_EQ(text(codex), broken);
        EXPECT_TRUE(fs::is_symlink(cursor));
    }
}

TEST(IntegrateCommand, ShimFailureIsReportedAndSkillsStillInstall) {
    testing::TempHome home;
    // A file named .local makes it impossible to create .local/bin, so the shims fail while the
    // rest of the home stays usable.
    testing::writeText(home.home() / ".local", "a file, not a directory");
    fs::create_directories(home.home() / ".grok");
    const auto result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.stdoutText.starts_with("build gate: ")) << result.stdoutText;
    // The line that reports success ends right after the folder's path. The line break in the
    // search text keeps an error message that mentions the path from matching.
    EXPECT_EQ(result.stdoutText.find(home.home().string() + "/.local/bin\n"), std::string::npos);
    EXPECT_NE(result.stdoutText.find("\nGrok: installed\n"), std::string::npos);
}

TEST(IntegrateCommand, HandWrittenSkillIsReportedAndKept) {
    testing::TempHome home;
    const auto mine = home.home() / ".cursor/skills/kettle/SKILL.md";
    // Writing this file also creates the .cursor folder, so Cursor counts as present and its skill
    // is attempted.
    testing::writeText(mine, "mine\n");
    const auto result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.stdoutText.find("\nCursor: " + mine.string() +
                                     " already exists and Kettle didn\u2019t write it; move it "
                                     "aside to install Kettle\u2019s skill\n"),
              std::string::npos)
        << result.stdoutText;
    // The refusal to overwrite has to hold for removal too: the name of the file alone does not
    // make it Kettle's.
    testing::runKettled({"integrate", "--remove"});
    EXPECT_EQ(text(mine), "mine\n");
}

TEST(IntegrateCommand, ShimOnPathRoutesBuildsThroughTheGate) {
    testing::TempHome home;
    ASSERT_EQ(testing::runKettled({"integrate"}).status, 0);
    const auto bin = home.home() / ".local/bin";
    const std::string path = bin.string() + ":/usr/bin:/bin";
    // The shell looks up xcodebuild by name, so the shim is reached through PATH just as in a
    // user's script, and the program behind it has to be found further along the same PATH.
    const auto result = Shell::run(
        "/usr/bin/env", {"PATH=" + path, "sh", "-c", "xcodebuild -scheme App build"}, 30);
    EXPECT_EQ(result.status, 0) << result.stderrText;
    EXPECT_TRUE(result.stdoutText.starts_with("-scheme App build -jobs ")) << result.stdoutText;
    // The slot file is read after the build has ended, so the line of its last holder must stay in
    // it. It records the command as typed, without the -jobs that the gate added.
    const auto holder = BuildGate::parseHolderLine(text(BuildGate::slotFile(0)));
    EXPECT_EQ(holder.command, "xcodebuild -scheme App build");

    const auto marshal = Shell::run((bin / "build-marshal").string(), {}, 30);
    EXPECT_TRUE(marshal.stdoutText.starts_with("0 of ")) << marshal.stdoutText;
}

TEST(IntegrateCommand, LoginShellLookupFindsTheShimOnlyWhenFirst) {
    testing::TempHome home;
    ASSERT_EQ(testing::runKettled({"integrate"}).status, 0);
    // The same question is asked before and after the profile is written, and the answer has to
    // change within one process, so it cannot be remembered from the first call.
    EXPECT_FALSE(BuildGate::shimsComeFirstOnPath());
    testing::writeText(home.home() / ".bash_profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    EXPECT_TRUE(BuildGate::shimsComeFirstOnPath());
}

TEST(TakeOverQueueCommand, InstallsTheGateOverBuildMarshalAndOpensTheQueue) {
    testing::TempHome home;
    const auto bin = home.home() / ".local/bin";
    const auto harbor = home.path() / "harbor";
    // Both names are taken by foreign scripts, and each must be kept under its own backup name
    // before the shim takes its place.
    testing::writeText(bin / "xcodebuild", "#!/bin/sh\nforeign\n");
    testing::writeText(bin / "build-marshal", "#!/bin/sh\nmarshal\n");
    const auto result = testing::runKettled({"take-over-queue"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText,
              "build gate installed in " + bin.string() + "; the previous xcodebuild is at " +
                  bin.string() + "/xcodebuild.before-kettle\nsimulator queue: " + harbor.string() +
                  "\n");
    EXPECT_TRUE(fs::exists(harbor / "queue.db"));
    EXPECT_EQ(text(bin / "build-marshal.before-kettle"), "#!/bin/sh\nmarshal\n");
    EXPECT_TRUE(BuildGate::isOwnShim(bin / "build-marshal"));

    // Again: the shims are its own now, so no backup is reported.
    EXPECT_TRUE(testing::runKettled({"take-over-queue"})
                    .stdoutText.starts_with("build gate installed in " + bin.string() + "\n"));
}

TEST(TakeOverQueueCommand, QueueFailureEndsWithExitOne) {
    testing::TempHome home;
    testing::writeText(home.path() / "not-a-dir", "");
    // The parent of this path is a plain file, so the queue folder cannot be created, while the
    // home and its shims are unaffected.
    home.setEnv("HARBOR_HOME", (home.path() / "not-a-dir" / "harbor").string());
    const auto result = testing::runKettled({"take-over-queue"});
    EXPECT_EQ(result.status, 1);
    // The leading line break matters: the gate is installed first and has already reported its
    // success, so the failure must start a line of its own.
    const auto failure = result.stdoutText.find("\ntake-over-queue failed: ");
    EXPECT_NE(failure, std::string::npos) << result.stdoutText;
    EXPECT_TRUE(result.stdoutText.starts_with("build gate installed in ")) << result.stdoutText;
}

TEST(TakeOverQueueCommand, ShimFailureEndsWithExitOne) {
    testing::TempHome home;
    testing::writeText(home.home() / ".local", "a file, not a directory");
    const auto result = testing::runKettled({"take-over-queue"});
    EXPECT_EQ(result.status, 1);
    // Installing the gate comes before opening the queue, so here the failure is the very first
    // thing printed.
    EXPECT_TRUE(result.stdoutText.starts_with("take-over-queue failed: ")) << result.stdoutText;
}

}  // namespace
}  // namespace kettle
