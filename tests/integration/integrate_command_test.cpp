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

fs::path kettled() {
    return fs::canonical(testing::binDir() / "kettled");
}

std::string text(const fs::path& file) {
    return readFile(file).value_or("<unreadable>");
}

const std::string kPathWarning =
    "build gate: a login shell finds another xcodebuild before ~/.local/bin, so builds bypass the "
    "gate; put it first on PATH, e.g. export PATH=\"$HOME/.local/bin:$PATH\" in ~/.zprofile\n";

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
    fs::create_symlink(other, bin / "xcodebuild");
    fs::create_directories(home.home() / ".claude");

    auto result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText, "build gate: " + bin.string() + " (previous xcodebuild kept at " +
                                     bin.string() + "/xcodebuild.before-kettle)\n" + kPathWarning +
                                     "Claude Code: installed\n" +
                                     notOnThisMac({"Codex", "Cursor", "Antigravity", "Grok"}));
    EXPECT_EQ(text(bin / "xcodebuild"),
              BuildGate::gateShimText(BuildGate::Tool::xcodebuild, kettled()));
    EXPECT_EQ(text(home.home() / ".claude/skills/kettle/SKILL.md"),
              AgentIntegrations::skill(kettled()));

    // Again, with the shims first on a login shell's PATH: no warning; its own shims are
    // rewritten in place and the backup stays as it was.
    testing::writeText(home.home() / ".bash_profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.stdoutText, "build gate: " + bin.string() + "\nClaude Code: installed\n" +
                                     notOnThisMac({"Codex", "Cursor", "Antigravity", "Grok"}));
    EXPECT_EQ(fs::read_symlink(bin / "xcodebuild.before-kettle"), other);

    result = testing::runKettled({"integrate", "--remove"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText, "removed Kettle's skills and build gate\n");
    EXPECT_EQ(fs::read_symlink(bin / "xcodebuild"), other);
    EXPECT_FALSE(fs::exists(bin / "swift"));
    EXPECT_FALSE(fs::exists(bin / "build-marshal"));
    EXPECT_FALSE(fs::exists(home.home() / ".claude/skills/kettle"));
}

TEST(IntegrateCommand, ShimFailureIsReportedAndSkillsStillInstall) {
    testing::TempHome home;
    testing::writeText(home.home() / ".local", "a file, not a directory");
    fs::create_directories(home.home() / ".grok");
    const auto result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.stdoutText.starts_with("build gate: ")) << result.stdoutText;
    EXPECT_EQ(result.stdoutText.find(home.home().string() + "/.local/bin\n"), std::string::npos);
    EXPECT_NE(result.stdoutText.find("\nGrok: installed\n"), std::string::npos);
}

TEST(IntegrateCommand, HandWrittenSkillIsReportedAndKept) {
    testing::TempHome home;
    const auto mine = home.home() / ".cursor/skills/kettle/SKILL.md";
    testing::writeText(mine, "mine\n");
    const auto result = testing::runKettled({"integrate"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.stdoutText.find("\nCursor: " + mine.string() +
                                     " already exists and Kettle didn\u2019t write it; move it "
                                     "aside to install Kettle\u2019s skill\n"),
              std::string::npos)
        << result.stdoutText;
    testing::runKettled({"integrate", "--remove"});
    EXPECT_EQ(text(mine), "mine\n");
}

TEST(IntegrateCommand, ShimOnPathRoutesBuildsThroughTheGate) {
    testing::TempHome home;
    ASSERT_EQ(testing::runKettled({"integrate"}).status, 0);
    const auto bin = home.home() / ".local/bin";
    const std::string path = bin.string() + ":/usr/bin:/bin";
    const auto result = Shell::run(
        "/usr/bin/env", {"PATH=" + path, "sh", "-c", "xcodebuild -scheme App build"}, 30);
    EXPECT_EQ(result.status, 0) << result.stderrText;
    EXPECT_TRUE(result.stdoutText.starts_with("-scheme App build -jobs ")) << result.stdoutText;
    const auto holder = BuildGate::parseHolderLine(text(BuildGate::slotFile(0)));
    EXPECT_EQ(holder.command, "xcodebuild -scheme App build");

    const auto marshal = Shell::run((bin / "build-marshal").string(), {}, 30);
    EXPECT_TRUE(marshal.stdoutText.starts_with("0 of ")) << marshal.stdoutText;
}

TEST(IntegrateCommand, LoginShellLookupFindsTheShimOnlyWhenFirst) {
    testing::TempHome home;
    ASSERT_EQ(testing::runKettled({"integrate"}).status, 0);
    EXPECT_FALSE(BuildGate::shimsComeFirstOnPath());
    testing::writeText(home.home() / ".bash_profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    EXPECT_TRUE(BuildGate::shimsComeFirstOnPath());
}

TEST(TakeOverQueueCommand, InstallsTheGateOverBuildMarshalAndOpensTheQueue) {
    testing::TempHome home;
    const auto bin = home.home() / ".local/bin";
    const auto harbor = home.path() / "harbor";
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
    home.setEnv("HARBOR_HOME", (home.path() / "not-a-dir" / "harbor").string());
    const auto result = testing::runKettled({"take-over-queue"});
    EXPECT_EQ(result.status, 1);
    const auto failure = result.stdoutText.find("\ntake-over-queue failed: ");
    EXPECT_NE(failure, std::string::npos) << result.stdoutText;
    EXPECT_TRUE(result.stdoutText.starts_with("build gate installed in ")) << result.stdoutText;
}

TEST(TakeOverQueueCommand, ShimFailureEndsWithExitOne) {
    testing::TempHome home;
    testing::writeText(home.home() / ".local", "a file, not a directory");
    const auto result = testing::runKettled({"take-over-queue"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.stdoutText.starts_with("take-over-queue failed: ")) << result.stdoutText;
}

}  // namespace
}  // namespace kettle
