// `kettled sim …` and `kettled queue` against the stand-in simctl in a temporary home: the pool
// made by initPool, a turn granted and booted, a second agent queued, the wipe on release and
// the hand-on, and the error outputs and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "programs.h"
#include "queue/agent_queue.h"
#include "queue/simctl_queue_devices.h"
#include "queue_standin_fixture.h"
#include "temp_home.h"

namespace kettle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class QueueCommandTest : public QueueStandinFixture {
  protected:
    /// Runs kettled sim …; the printed map, or null when it is not JSON.
    json sim(const std::vector<std::string>& arguments, int expectedStatus = 0) {
        std::vector<std::string> full{"sim"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        const auto result = runKettled(full);
        EXPECT_EQ(result.status, expectedStatus) << result.stdoutText << result.stderrText;
        // Exceptions are off for the parse itself; at() on the value that stands for unreadable
        // text still throws, so a test cannot go on with it unnoticed.
        return json::parse(result.stdoutText, nullptr, false);
    }

    // Asks for the states afresh on each call, so a check placed after a command sees what that
    // command did.
    std::string state(const std::string& udid) { return SimctlQueueDevices::deviceStates()[udid]; }
};

TEST_F(QueueCommandTest, InitPoolCreatesThePoolAndAdoptsItOnASecondRun) {
    SimctlQueueDevices devices(harbor());
    // The spec is a list of kind:count. Devices come back in its order and are numbered within
    // their kind, so "iphone:2,ipad:1" ends with iPad 1, not iPad 3.
    const auto first = devices.initPool("iphone:2,ipad:1", 8);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].at("name"), "Harbor iPhone 1");
    EXPECT_EQ(first[1].at("name"), "Harbor iPhone 2");
    EXPECT_EQ(first[2].at("name"), "Harbor iPad 1");
    for (const auto& made : first) EXPECT_EQ(made.at("created"), true);

    const auto pool = devices.pool();
    ASSERT_EQ(pool.size(), 3u);
    EXPECT_EQ(pool[0].type, "iPhone 17 Pro");
    EXPECT_EQ(pool[2].kind, "ipad");
    EXPECT_EQ(pool[2].type, "iPad Pro 11-inch (M4)");
    EXPECT_EQ(pool[0].runtime, "com.apple.CoreSimulator.SimRuntime.iOS-27-2");
    EXPECT_EQ(state(pool[0].udid), "Shutdown");
    const auto file = JSONFile::read(harbor() / "pool.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->at("cap"), 8);
    EXPECT_EQ(file->at("devices")[0].at("slim"), false);

    // The same spec again must find the three devices rather than add three more: the UDIDs match
    // position by position and created turns false.
    const auto second = devices.initPool("iphone:2,ipad:1", 8);
    ASSERT_EQ(second.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second[i].at("udid"), first[i].at("udid"));
        EXPECT_EQ(second[i].at("created"), false);
    }
}

TEST_F(QueueCommandTest, InitPoolFromTheShellAnswersAsTheTool) {
    // The words of a row follow `sim init-pool iphone:1`. Text that is no number and a number
    // outside the range get different messages: "x" fails as a number, while 1.5 is one but not
    // whole. Both are plain text with exit code 2, so sim(), which expects JSON, is not used here.
    const struct {
        std::vector<std::string> words;
        std::string refusal;
    } refusals[] = {
        {{"--cap", "x"}, "cap must be a number\n"},
        {{"--cap", "-1"}, "cap must be a whole number from 0 to 1000\n"},
        {{"--warm", "x"}, "warm must be a number\n"},
        {{"--warm", "33"}, "warm must be a whole number from 0 to 32\n"},
        {{"--warm", "1.5", "--hand-on"}, "warm must be a whole number from 0 to 32\n"},
    };
    for (const auto& c : refusals) {
        std::vector<std::string> words{"sim", "init-pool", "iphone:1"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto refused = runKettled(words);
        EXPECT_EQ(refused.status, 2) << c.refusal;
        EXPECT_EQ(refused.stdoutText, c.refusal);
    }
    // The words are checked before the queue's database is made, so a refused command leaves none
    // behind.
    EXPECT_FALSE(fs::exists(harbor() / "queue.db"));

    // Here the words are well formed but 3 devices exceed the cap of 2, which gives exit code 1
    // and a JSON error.
    const auto tooMany = sim({"init-pool", "iphone:3", "--cap", "2"}, 1);
    EXPECT_EQ(tooMany.at("error"), "the spec asks for 3 devices; the pool holds at most 2");

    const auto made = sim({"init-pool", "iphone:1,ipad:1"});
    EXPECT_EQ(made.at("status"), "ok");
    ASSERT_EQ(made.at("pool").size(), 2u);
    EXPECT_EQ(made.at("pool")[0].at("name"), "Harbor iPhone 1");
    // Created, not adopted: the refused runs above, which also asked for an iPhone, made no
    // device.
    EXPECT_EQ(made.at("pool")[0].at("created"), true);
    EXPECT_FALSE(JSONFile::read(harbor() / "pool.json")->contains("warm"));

    // Made again with the warm settings, the same devices are adopted and pool.json keeps them.
    EXPECT_EQ(sim({"init-pool", "iphone:1,ipad:1", "--hand-on", "--warm", "2"}).at("status"), "ok");
    EXPECT_EQ(JSONFile::read(harbor() / "pool.json")->at("warm"),
              json({{"handOn", true}, {"parked", 2}}));
    const auto granted = sim({"request", "--agent", "a1", "--minutes", "5", "--no-boot"});
    EXPECT_EQ(granted.at("status"), "granted");
}

TEST_F(QueueCommandTest, ATurnIsGrantedBootedWipedAndHandedOn) {
    SimctlQueueDevices devices(harbor());
    devices.initPool("iphone:1", 8);
    const auto udid = devices.pool().front().udid;

    const auto granted = sim({"request", "--agent", "a1", "--minutes", "30", "--purpose", "ui"});
    // value() with a default lets a map without a status fail here with its whole text, where at()
    // would throw and hide it.
    ASSERT_EQ(granted.value("status", ""), "granted") << granted.dump();
    EXPECT_EQ(granted.at("udid"), udid);
    // Both names carry the same id, so the release below could be given either.
    EXPECT_EQ(granted.at("lease_id"), granted.at("request_id"));
    EXPECT_EQ(granted.at("name"), "Harbor iPhone 1");
    EXPECT_EQ(state(udid), "Booted");
    const auto lease = JSONFile::read(harbor() / "leases" / udid / "lease.json");
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->at("owner"), "mcp:a1");
    EXPECT_EQ(lease->at("request_id"), granted.at("request_id"));

    const auto queued = sim({"request", "--agent", "a2", "--minutes", "10"});
    EXPECT_EQ(queued.at("status"), "queued");
    EXPECT_EQ(queued.at("position"), 1);
    // The only simulator is a1's for 30 minutes, or 1800 seconds. The bound of 1790 allows 10
    // seconds to pass between the grant and this request.
    EXPECT_GE(queued.at("estimated_wait_s").get<int>(), 1790);
    EXPECT_EQ(queued.at("check_after_s"), 120);

    // Something of the first agent's to wipe: an app, a keychain, a wallpaper cache.
    const auto app = home.path() / "Example.app";
    writeText(app / "Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>dev.example.app</string>
<key>CFBundleName</key><string>Example</string></dict></plist>)");
    ASSERT_EQ(runProgram("xcrun", {"simctl", "install", udid, app.string()}).status, 0);
    const auto data = home.home() / "Library/Developer/CoreSimulator/Devices" / udid / "data";
    writeText(data / "Library/Keychains/keychain-2.db", "secret");
    const auto cache = data /
                       "Library/Application Support/PRBPosterExtensionDataStore/61/"
                       "Extensions/com.apple.WallpaperKit.CollectionsPoster/SnapshotCache.cachedb";
    // The 40 KB give the last step of the wipe something to count in its "KB of wallpaper
    // snapshots".
    writeText(cache / "snapshot.ktx", std::string(40 * 1024, 'w'));

    const auto released = sim({"release", granted.at("lease_id")});
    ASSERT_EQ(released.value("status", ""), "released") << released.dump();
    const auto done = released.at("done");
    // The steps are listed in the order they ran. The app is uninstalled and the keychain reset
    // before the shutdown, and the snapshots are cleared after it. The size in the last step is
    // left open.
    ASSERT_EQ(done.size(), 4u) << done.dump();
    EXPECT_EQ(done[0], "uninstalled dev.example.app");
    EXPECT_EQ(done[1], "keychain reset");
    EXPECT_EQ(done[2], "shut down");
    EXPECT_TRUE(done[3].get<std::string>().starts_with("cleared ")) << done[3];
    EXPECT_TRUE(done[3].get<std::string>().ends_with(" KB of wallpaper snapshots")) << done[3];
    EXPECT_EQ(released.at("next"),
              "Released. Thanks for handing it back. Call request_simulator "
              "when you need another turn.");
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(data / "Library/Keychains/keychain-2.db"));
    EXPECT_FALSE(fs::exists(harbor() / "leases" / udid));
    EXPECT_EQ(state(udid), "Shutdown");

    // The release offered the simulator to the waiting agent; its check-in claims it.
    const auto next = sim({"check", queued.at("request_id")});
    ASSERT_EQ(next.value("status", ""), "granted") << next.dump();
    EXPECT_EQ(next.at("udid"), udid);
    EXPECT_EQ(state(udid), "Booted");
    const auto apps = runProgram("xcrun", {"simctl", "listapps", udid});
    EXPECT_EQ(apps.stdoutText.find("dev.example.app"), std::string::npos);

    const auto overview = runKettled({"queue"});
    ASSERT_EQ(overview.status, 0) << overview.stdoutText;
    const auto map = json::parse(overview.stdoutText);
    EXPECT_EQ(map.at("devices")[0].at("holder"), "a2");
    EXPECT_EQ(map.at("devices")[0].at("holder_status"), "granted");
    EXPECT_EQ(map.at("memory_free_pct"), 50);
    EXPECT_TRUE(map.contains("builds"));
    // The granted request has left the queue; a2 now appears as the holder of the device instead.
    EXPECT_EQ(map.at("queue"), json::array());
}

// The agent that ran `kettled sim request` holds the simulator: its builds (run below it, or
// naming its agent) are admitted, and a build of anyone else's aimed at the simulator is refused
// before it takes a slot, unless the gate is off.
TEST_F(QueueCommandTest, BuildsOnAHeldSimulatorAreTheHoldersOnly) {
    SimctlQueueDevices devices(harbor());
    // Two simulators: a1 gets the first, and the second stays free for the check that an unheld
    // one is open to any build.
    devices.initPool("iphone:2", 8);
    const auto udid = devices.pool().front().udid;
    const auto granted = sim({"request", "--agent", "a1", "--minutes", "30", "--no-boot"});
    ASSERT_EQ(granted.value("status", ""), "granted") << granted.dump();
    ASSERT_EQ(granted.at("udid"), udid);
    const auto leaseFile = harbor() / "leases" / udid / "lease.json";
    auto lease = *JSONFile::read(leaseFile);
    // The lease names the process that ran the command, which is this test. Builds it starts run
    // below that process, and this is what admits the first one.
    ASSERT_EQ(lease.at("holder").at("pid"), ::getpid()) << lease.dump();

    const auto build = [&](const std::string& destination) {
        return runKettled(
            {"govern", "xcodebuild", "-scheme", "App", "-destination", destination, "build"});
    };
    // With the gate on and no agent named, the next build can be admitted for its place in the
    // process tree alone.
    home.setEnv("KETTLE_GATE_OFF", std::nullopt);
    home.setEnv("KETTLE_AGENT", std::nullopt);
    EXPECT_EQ(build("id=" + udid).status, 0) << "below the holder";

    // The holder's id now names a later process: this test is no longer the holder.
    lease["holder"]["started"] = lease["holder"]["started"].get<double>() - 60;
    writeText(leaseFile, lease.dump());
    // Clears what the admitted build may have left, so that the folder's absence after the
    // refusals proves they took no slot.
    fs::remove_all(home.support() / "builds");
    const std::string refusal = "kettle: " + udid + " (Harbor iPhone 1) is held by a1 until " +
                                granted.at("lease_expires_at").get<std::string>() +
                                "; request your own simulator with request_simulator or kettled "
                                "sim request\n";
    // The simulator is named once by UDID and once by name. Both must lead to the same lease and
    // the same message, or a build could pass by using the name.
    for (const std::string& destination :
         {"id=" + udid, std::string("platform=iOS Simulator,name=Harbor iPhone 1,OS=latest")}) {
        const auto refused = build(destination);
        EXPECT_EQ(refused.status, 1) << destination;
        EXPECT_EQ(refused.stderrText, refusal) << destination;
    }
    EXPECT_FALSE(fs::exists(home.support() / "builds")) << "refused before a slot";
    EXPECT_EQ(build("id=" + devices.pool().back().udid).status, 0) << "nobody holds it";

    home.setEnv("KETTLE_AGENT", "a1");
    EXPECT_EQ(build("id=" + udid).status, 0) << "the holder by name";
    home.setEnv("KETTLE_AGENT", "a2");
    EXPECT_EQ(build("id=" + udid).status, 1) << "another agent by name";
    // KETTLE_AGENT is still a2, which was refused just above, so the gate setting alone makes the
    // difference.
    home.setEnv("KETTLE_GATE_OFF", "1");
    EXPECT_EQ(build("id=" + udid).status, 0) << "the gate is off";
}

TEST_F(QueueCommandTest, UsageAndErrorOutputs) {
    SimctlQueueDevices(harbor()).initPool("iphone:1", 8);
    const std::string usageStart = "kettled — limit";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;  // exact, or the start of the usage text
    };
    // Exit code 2 marks words that cannot be understood: a missing value, id or option prints the
    // usage, and "thirty" its own line. Exit code 1 marks a well-formed command the queue refuses,
    // as a JSON error. In the last row the id is taken by position: the first word after extend
    // that is not an option is 15, so 15 is looked up and not the id behind it.
    const Case cases[] = {
        {{}, 2, usageStart},
        {{"frobnicate", "x"}, 2, usageStart},
        {{"request", "--agent", "a1", "--minutes", "thirty"}, 2, "minutes must be a number\n"},
        {{"request", "--agent", "a1"}, 2, usageStart},
        {{"request", "--minutes", "5", "--agent"}, 2, usageStart},
        {{"wait"}, 2, usageStart},
        {{"extend", "req_0123456789ab"}, 2, usageStart},
        {{"release", "--keep-apps"}, 2, usageStart},
        {{"request", "--agent", "a1", "--minutes", "500"},
         1,
         "{\"status\": \"error\", \"error\": \"minutes must be between 1 and 240\"}\n"},
        {{"request", "--agent", "a1", "--minutes", "20", "--device", "iPhone Duo,ipad"},
         1,
         "{\"status\": \"error\", \"error\": \"the pool has no iPhone Duo or ipad device; it holds "
         "iPhone 17 Pro, iphone\"}\n"},
        {{"status", "nosuchid"},
         1,
         "{\"status\": \"error\", \"error\": \"unknown request_id nosuchid\"}\n"},
        {{"extend", "--minutes", "15", "req_0123456789ab"},
         1,
         "{\"status\": \"error\", \"error\": \"unknown request_id 15\"}\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> full{"sim"};
        full.insert(full.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runKettled(full);
        SCOPED_TRACE(json(c.arguments).dump());
        EXPECT_EQ(result.status, c.status);
        // The usage is compared by its opening words, so its later text can change without
        // touching this table; the other outputs must match to the last character.
        if (c.output == usageStart) {
            EXPECT_TRUE(result.stdoutText.starts_with(c.output)) << result.stdoutText;
        } else {
            EXPECT_EQ(result.stdoutText, c.output);
        }
    }

    // The spaces around the agent's name are dropped, and minutes are read as a number in any
    // usual form: 1e1 is 10.
    const auto map = sim({"request", "--agent", " a1 ", "--minutes", "1e1", "--no-boot"});
    EXPECT_EQ(map.at("agent"), "a1");
    EXPECT_EQ(map.at("minutes"), 10);
    EXPECT_EQ(map.at("status"), "granted");
    const auto again = sim({"status", map.at("request_id")});
    EXPECT_EQ(again.at("status"), "granted");
    const auto kept = sim({"release", map.at("request_id"), "--keep-apps"});
    EXPECT_EQ(kept.at("done"), json::array());  // never booted: nothing to do

    // A queue that cannot be built: its home cannot be a directory.
    writeText(home.path() / "blocked", "a file");
    // The path runs through a regular file, so no directory can be made there and opening the
    // queue has to fail.
    home.setEnv("HARBOR_HOME", (home.path() / "blocked" / "harbor").string());
    const auto broken = runKettled({"sim", "status", "x"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.stdoutText.starts_with("{\"status\": \"error\", \"error\": \""))
        << broken.stdoutText;
    // The same failure prints plain text here, where the sim commands wrap it in a JSON error; the
    // exit code is 1 in both.
    const auto queue = runKettled({"queue"});
    EXPECT_EQ(queue.status, 1);
    EXPECT_TRUE(queue.stdoutText.starts_with("queue: ")) << queue.stdoutText;
}

}  // namespace
}  // namespace kettle::testing
