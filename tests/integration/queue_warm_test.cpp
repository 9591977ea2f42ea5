// A pool that keeps simulators warm, on the stand-in simulators: the warm wipe resets what a
// booted simulator keeps, stops when the turn moved on, and gives way to a cold wipe after a
// warm one was cut short; a parked simulator's whole tree is stopped, a grant continues it, and
// a resume cut short is finished by the next scheduler step.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "programs.h"
#include "queue/agent_queue.h"
#include "queue/simctl_queue_devices.h"
#include "sim/warm_simulators.h"
#include "standin_simulators.h"
#include "temp_home.h"

namespace kettle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using WarmSimulators::Phase;

/// The process's state letter in /proc ('T' when stopped); '?' when it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

/// How many of the simulator's processes (launchd_sim and its services) are stopped, and how many
/// there are.
std::pair<size_t, size_t> stoppedOf(pid_t launchdSim) {
    const auto group = StandinSimulators::processGroup(launchdSim);
    size_t stopped = 0;
    for (const pid_t pid : group) stopped += processState(pid) == 'T';
    return {stopped, group.size()};
}

class QueueWarmTest : public ::testing::Test {
  protected:
    TempHome home;
    StandinSimulators sims;
    std::string udid;
    std::shared_ptr<SimctlQueueDevices> devices;

    void SetUp() override {
        home.setEnv("KETTLE_STANDIN_FREE_PERCENT", "50");
        home.setEnv("KETTLE_STANDIN_BOOT_SECONDS", "0.1");
        home.setEnv("KETTLE_STANDIN_PROCESS_KB", "64");
        devices = std::make_shared<SimctlQueueDevices>(harbor());
        const auto pool = devices->initPool("iphone:1", 8, PoolWarm{.handOn = true, .parked = 1});
        udid = pool.at(0).at("udid").get<std::string>();
        ASSERT_TRUE(sims.boot(udid));
    }
    void TearDown() override {
        // A stopped tree cannot end itself when its folder goes: it is continued first.
        WarmSimulators::resume(harbor(), udid);
        runProgram("xcrun", {"simctl", "shutdown", "all"});
    }

    fs::path harbor() const { return home.path() / "harbor"; }
    fs::path device() const { return StandinSimulators::deviceDir(udid); }
    ShellResult simctl(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"simctl"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runProgram("xcrun", all);
    }
    std::string state() { return SimctlQueueDevices::stateOf(udid); }

    /// Everything an agent leaves behind in a booted simulator.
    void useLikeAnAgent() {
        const auto app = home.path() / "Example.app";
        writeText(app / "Info.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>dev.example.app</string></dict></plist>)");
        ASSERT_EQ(simctl({"install", udid, app.string()}).status, 0);
        writeText(device() / "data/Library/Keychains/keychain-2.db", "secret");
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"launch", udid, "dev.example.app"},
                 {"openurl", udid, "https://example.com"},
                 {"status_bar", udid, "override", "--time", "9:41"},
                 {"location", udid, "set", "52.37,4.89"},
                 {"ui", udid, "appearance", "dark"},
                 {"privacy", udid, "grant", "photos", "dev.example.app"}}) {
            ASSERT_EQ(simctl(command).status, 0) << command.at(0);
        }
        json booted = JSONFile::read(device() / "standin-booted.json").value_or(json::object());
        booted["pasteboard"] = "a secret";
        ASSERT_FALSE(JSONFile::write(booted, device() / "standin-booted.json"));
    }
};

TEST_F(QueueWarmTest, AWarmWipeResetsWhatTheBootedSimulatorKeepsAndStaysUp) {
    useLikeAnAgent();
    const auto wiped = devices->releaseWarm(udid, false, [] { return true; });
    EXPECT_TRUE(wiped.keptBooted) << json(wiped.steps).dump();
    EXPECT_EQ(state(), "Booted");
    EXPECT_EQ(simctl({"listapps", udid}).stdoutText.find("dev.example.app"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(device() / "data/Library/Keychains"));
    const auto booted = JSONFile::read(device() / "standin-booted.json").value_or(json::object());
    EXPECT_EQ(booted, (json{{"running", json::object()}})) << "apps, URLs, overrides, pasteboard";
    const auto settings = JSONFile::read(device() / "data/standin-settings.json");
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, (json{{"appearance", "light"}, {"privacy", json::object()}}));
    const auto entry = WarmSimulators::find(harbor(), udid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->phase, Phase::ready);
}

TEST_F(QueueWarmTest, AWarmWipeStopsWhenTheTurnMovedOnAndOneCutShortIsRedoneCold) {
    useLikeAnAgent();
    int asked = 0;
    const auto stopped = devices->releaseWarm(udid, false, [&] { return ++asked <= 2; });
    EXPECT_FALSE(stopped.keptBooted);
    EXPECT_EQ(stopped.steps.back(), "stopped: the simulator went on to another turn");
    EXPECT_EQ(state(), "Booted") << "the next turn's simulator is not shut down";
    EXPECT_NE(simctl({"listapps", udid}).stdoutText.find("dev.example.app"), std::string::npos)
        << "nothing destructive after the guard said no";
    EXPECT_FALSE(WarmSimulators::find(harbor(), udid)) << "no mark of the stopped wipe is left";

    // A warm wipe whose process died half-way: nobody knows what it left, so the whole wipe is
    // done again and the simulator shut down.
    ASSERT_FALSE(JSONFile::write(json{{"simulators",
                                       {{{"udid", udid},
                                         {"phase", "wiping"},
                                         {"since", 1},
                                         {"actor", {{"pid", 1}, {"start", 1}}}}}}},
                                 WarmSimulators::file(harbor())));
    const auto cold = devices->releaseWarm(udid, false, [] { return true; });
    EXPECT_FALSE(cold.keptBooted);
    EXPECT_EQ(state(), "Shutdown");
    EXPECT_FALSE(WarmSimulators::find(harbor(), udid));
}

TEST_F(QueueWarmTest, AParkedTreeIsStoppedWholeAndAResumeCutShortIsFinishedByTheNextStep) {
    const pid_t root = StandinSimulators::launchdSim(udid);
    ASSERT_GT(root, 0);
    ASSERT_TRUE(WarmSimulators::mark(harbor(), udid, Phase::ready));
    ASSERT_TRUE(WarmSimulators::park(harbor(), udid, root));
    const auto [stopped, all] = stoppedOf(root);
    EXPECT_GT(all, 5u);
    EXPECT_EQ(stopped, all) << "every process of the tree";
    // A parked simulator answers nothing: the queue continues it before it asks.
    EXPECT_NE(simctl({"listapps", udid}).status, 0);
    const auto status = runKettled({"once"});
    EXPECT_NE(status.stdoutText.find("parked: wiped and stopped until the queue hands it out"),
              std::string::npos)
        << status.stdoutText;

    // A resume killed after it continued only the root: its record names a process gone.
    auto file = JSONFile::read(WarmSimulators::file(harbor())).value();
    file["simulators"][0]["phase"] = "resuming";
    file["simulators"][0]["actor"] = {{"pid", 1}, {"start", 1}};
    ASSERT_FALSE(JSONFile::write(file, WarmSimulators::file(harbor())));
    ASSERT_EQ(::kill(root, SIGCONT), 0);

    AgentQueue queue((harbor() / "queue.db").string(), devices, nullptr, 8, 20);
    queue.scheduler().limits().snapshotTTL = 0;
    queue.scheduler().tick();
    EXPECT_EQ(stoppedOf(root).first, 0u) << "the next step continued the whole tree";
    EXPECT_EQ(WarmSimulators::find(harbor(), udid)->phase, Phase::ready);

    queue.scheduler().tick();  // room for one parked simulator: parked again
    EXPECT_EQ(WarmSimulators::find(harbor(), udid)->phase, Phase::parked);
    EXPECT_EQ(stoppedOf(root).first, stoppedOf(root).second);

    const auto granted = queue.request("agent", 10, {"iphone"}, "", true);
    EXPECT_EQ(granted.at("status"), "granted") << granted.dump();
    EXPECT_EQ(stoppedOf(root).first, 0u) << "a grant continues it";
    EXPECT_FALSE(WarmSimulators::find(harbor(), udid)) << "and it is the turn's now";
    EXPECT_EQ(StandinSimulators::launchdSim(udid), root) << "without a reboot";
}

}  // namespace
}  // namespace kettle::testing
