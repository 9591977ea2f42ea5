// kettled doctor against the stand-ins: what a fresh home lacks, a home set up as the README says,
// and each way that home can break again, with the fix doctor gives for it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "base/regular_file.h"
#include "base/time_format.h"
#include "gate/gate_shims.h"
#include "governor/daemon_state.h"
#include "launch_agent/launch_agent.h"
#include "programs.h"
#include "queue/simctl_queue_devices.h"
#include "sample_state.h"
#include "temp_home.h"

namespace kettle {
namespace {

namespace fs = std::filesystem;
using testing::runKettled;

// Runs kettled doctor in a temporary home and turns its JSON into the exit status and the check
// entries keyed by name, so that a test can ask for one check's status and fix. The first test
// pins the whole picture of an empty home, in both output forms. The second works on a home that
// the fixture sets up: it breaks one thing at a time, expects the matching check to fail with a
// fitting fix, and restores the home before the next case. All cases share that one home, so the
// restore steps must undo what a break changed if a later case depends on it.
struct Report {
    int status = 0;
    std::map<std::string, nlohmann::json> checks;
};

// Parses without exceptions: output that is not JSON becomes a discarded value, fails the
// is_object test and is recorded as a failure along with the text. The report then holds the exit
// status and no checks, and statusOf answers "absent".
Report doctor() {
    const auto result = runKettled({"doctor", "--json"});
    Report report{result.status, {}};
    const auto json = nlohmann::json::parse(result.stdoutText, nullptr, false);
    if (!json.is_object() || !json.contains("checks")) {
        ADD_FAILURE() << result.stdoutText;
        return report;
    }
    // The two forms of the verdict must agree: "ok" is true exactly when the exit status is 0.
    EXPECT_EQ(json.at("ok"), result.status == 0);
    for (const auto& check : json.at("checks")) report.checks[check.at("check")] = check;
    return report;
}

// "absent" means that doctor did not report the check at all, while an empty string means an entry
// without a status.
std::string statusOf(const Report& report, const std::string& check) {
    const auto found = report.checks.find(check);
    return found == report.checks.end() ? "absent" : found->second.value("status", "");
}

// canonical resolves symbolic links and throws if the binary does not exist. Set-up and restore
// both use this path, so the agent file gets the same text each time.
std::string builtDaemon() {
    return fs::canonical(testing::binDir() / "kettled").string();
}

// A state of age zero is enough for the daemon check to pass, although no daemon runs in these
// tests.
void writeFreshState(const testing::TempHome& home) {
    testing::writeDaemonState(home, testing::daemonStateAged(std::chrono::seconds(0)));
}

TEST(DoctorCommand, AFreshHomeFailsWhatIsMissingAndSaysHowToFixIt) {
    testing::TempHome home;
    const auto report = doctor();
    EXPECT_EQ(report.status, 1);
    // A note is not a failure: three entries fail, two are notes and three are ok, which gives the
    // "3 of 8 checks fail" expected from the plain output.
    const std::map<std::string, std::string> expected{
        {"config", "ok"},   {"launch agent", "fail"}, {"daemon", "fail"}, {"build gate", "fail"},
        {"skills", "note"}, {"simctl", "ok"},         {"pool", "note"},   {"silent audio", "ok"}};
    // The loop below looks up only the expected names, so the size is what reveals an additional
    // check.
    EXPECT_EQ(report.checks.size(), expected.size());
    for (const auto& [check, status] : expected)
        EXPECT_EQ(statusOf(report, check), status) << check;
    EXPECT_EQ(report.checks.at("launch agent").at("fix"), "kettled install");
    EXPECT_EQ(report.checks.at("build gate").at("fix"), "kettled integrate");

    const auto plain = runKettled({"doctor"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.stdoutText.find("FAIL  launch agent: " + LaunchAgent::plistURL().string() +
                                    " is not installed\n      fix: kettled install\n"),
              std::string::npos)
        << plain.stdoutText;
    EXPECT_TRUE(plain.stdoutText.ends_with("\n3 of 8 checks fail\n")) << plain.stdoutText;
}

// A home in which the launch agent is the one check that fails, so a break shows up against a
// known background. A failed assertion in SetUp keeps the test body from running.
class DoctorSetUpHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // The LaunchAgent as install writes it, left unloaded so that no daemon runs here.
        const auto plist = LaunchAgent::xml(builtDaemon());
        ASSERT_TRUE(plist);
        testing::writeText(LaunchAgent::plistURL(), *plist);
        writeFreshState(home_);
        // The folder and the shell profile come before integrate. With them in place doctor has a
        // skill check for Claude Code, and ~/.local/bin, where the xcodebuild shim lies, comes
        // first on PATH.
        fs::create_directories(home_.home() / ".claude");
        testing::writeText(home_.home() / ".bash_profile",
                           "export PATH=\"$HOME/.local/bin:$PATH\"\n");
        ASSERT_EQ(runKettled({"integrate"}).status, 0);
        // Makes a pool of one simulator, the one a later case deletes.
        ASSERT_EQ(runKettled({"sim", "init-pool", "iphone:1"}).status, 0);
    }

    testing::TempHome home_;
};

TEST_F(DoctorSetUpHome, EachBreakFailsItsOwnCheckWithItsFix) {
    const auto before = doctor();
    EXPECT_EQ(before.status, 1);
    // Stricter than the exit status: a mere note on a check other than the launch agent would fail
    // here too.
    for (const auto& [check, entry] : before.checks) {
        if (check == "launch agent") continue;
        EXPECT_EQ(entry.value("status", ""), "ok") << entry.dump();
    }
    // launchd has not loaded the agent: the only failure of this home.
    EXPECT_EQ(before.checks.at("launch agent").at("fix"), "kettled install");
    EXPECT_EQ(statusOf(before, "skill for Claude Code"), "ok");

    // breakIt damages the home, `check` names the entry that must then fail, and fixHolds is a
    // piece of text its fix must contain.
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        std::string check;
        std::string fixHolds;
    };
    const auto shim = home_.home() / ".local/bin/xcodebuild";
    // The lambdas refer to the fixture and to `shim`, and run only when the loop below reaches
    // them, each on the home that the previous case's restore left.
    const std::vector<Case> cases{
        {"an unreadable config",
         [&] { testing::writeText(home_.support() / "config.json", "{\"pollSeconds\": \"2\"}"); },
         "config", "or remove the file"},
        {"a stale state",
         [&] {
             DaemonState state;
             // Only the age matters here: the state is written whole and readable, but five
             // minutes old.
             state.updatedAt = Clock::now() - std::chrono::minutes(5);
             ASSERT_FALSE(JSONFile::write(state, home_.support() / "state.json"));
         },
         "daemon", "kettled install starts it again"},
        {"an agent for another kettled",
         [&] {
             // This check fails even in the untouched home, because launchd has not loaded the
             // agent. The text of the fix is what tells this case apart.
             testing::writeText(LaunchAgent::plistURL(), *LaunchAgent::xml("/elsewhere/kettled"));
         },
         "launch agent", "with the kettled you mean to keep"},
        {"a foreign xcodebuild", [&] { testing::writeText(shim, "#!/bin/sh\nexit 0\n"); },
         "build gate", "moves it aside"},
        {"shims of another kettled",
         [&] {
             testing::writeText(
                 shim, BuildGate::gateShimText(BuildGate::Tool::xcodebuild, "/elsewhere/kettled"));
         },
         "build gate", "kettled integrate"},
        {"shims behind another xcodebuild on PATH",
         [&] { fs::remove(home_.home() / ".bash_profile"); }, "build gate", "PATH"},
        {"a skill that is not Kettle's",
         [&] { testing::writeText(home_.home() / ".claude/skills/kettle/SKILL.md", "my own\n"); },
         "skill for Claude Code", "move it elsewhere"},
        {"a pool simulator deleted",
         [&] {
             // The udid is looked up when the case runs. The restore steps do not run init-pool
             // again, so a case placed after this one cannot count on a complete pool.
             const auto udid = SimctlQueueDevices(home_.path() / "harbor").pool().front().udid;
             ASSERT_EQ(testing::runProgram("xcrun", {"simctl", "delete", udid}).status, 0);
         },
         "pool", "kettled sim init-pool"},
        {"silence asked for without the driver",
         [&] { testing::writeText(home_.support() / "config.json", "{\"suppressAudio\": true}"); },
         "silent audio", "KettleSilence.driver"},
    };
    // Read before the first break, so that the restore can put back exactly what integrate wrote.
    const auto writtenShim = readRegularFile(shim).value_or("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        const auto report = doctor();
        // The unloaded launch agent alone gives status 1, so the evidence for a case lies in the
        // status and fix of its own check.
        EXPECT_EQ(report.status, 1);
        // Fatal on purpose: at() below would throw if the check were missing from the report.
        ASSERT_EQ(statusOf(report, c.check), "fail");
        EXPECT_NE(report.checks.at(c.check).value("fix", "").find(c.fixHolds), std::string::npos)
            << report.checks.at(c.check).dump();
        // Put the home back for the next case.
        fs::remove(home_.support() / "config.json");
        // Undoes the stale state and also renews the time, so that the state does not age while
        // the cases run.
        writeFreshState(home_);
        testing::writeText(LaunchAgent::plistURL(), *LaunchAgent::xml(builtDaemon()));
        testing::writeText(shim, writtenShim);
        testing::writeText(home_.home() / ".bash_profile",
                           "export PATH=\"$HOME/.local/bin:$PATH\"\n");
        // A skill file with foreign text must be gone before integrate runs, since doctor's own
        // advice for one is to move it elsewhere.
        fs::remove_all(home_.home() / ".claude/skills/kettle");
        // Comes last, when the profile and the shim are back, and writes the skill again that was
        // just removed.
        ASSERT_EQ(runKettled({"integrate"}).status, 0);
    }
}

}  // namespace
}  // namespace kettle
