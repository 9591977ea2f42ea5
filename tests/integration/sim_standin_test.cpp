// The simulator stand-ins (xcrun simctl, pgrep) and Simctl's inventory on top of them: the
// forms and behaviours the rest of Kettle relies on.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "eventually.h"
#include "programs.h"
#include "sim/simctl.h"
#include "standin_fixture.h"
#include "standin_simulators.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::eventually;
using testing::runProgram;
using testing::StandinSimulators;

// Runs the xcrun found by runProgram, with the tool name as the first argument, and hands back
// status and both output streams unjudged, so that tests can check failures too.
ShellResult xcrun(const std::vector<std::string>& arguments) {
    return runProgram("xcrun", arguments);
}

// A non-zero status is recorded but does not stop the test, and parsing goes on. With exceptions
// switched off, malformed output gives a discarded JSON value instead of a throw.
nlohmann::json xcrunJSON(const std::vector<std::string>& arguments) {
    const auto result = xcrun(arguments);
    EXPECT_EQ(result.status, 0) << result.stderrText;
    return nlohmann::json::parse(result.stdoutText, nullptr, false);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own, while sims_ and
// home_ come from the base class.
class StandinTest : public testing::StandinFixture {};

TEST_F(StandinTest, InventoryAcrossSets) {
    const auto phone = sims_.create("Phone");
    const auto pad = sims_.create("iPad", "default", "iPad Pro 11-inch (M4)", "iOS 27.2");
    const auto clone = sims_.create("Clone 1 of Phone", "testing");
    ASSERT_TRUE(sims_.boot(clone, "testing"));

    // The default set is listed without being asked for, the empty name adds nothing, and a
    // repeated set is listed again: 2 default devices + 0 + 1 + 1 = 4.
    const auto devices = Simctl::allDevices({"testing", "", "testing"});
    ASSERT_EQ(devices.size(), 4u);
    // Sorted by name within a set, in code point order: "Phone" before "iPad".
    EXPECT_EQ(devices[0],
              (Device{.udid = phone,
                      .name = "Phone",
                      .runtime = "iOS 26.5",
                      .state = "Shutdown",
                      .deviceSet = "default",
                      .dataPath = StandinSimulators::deviceDir(phone).string() + "/data",
                      .deviceType = "iPhone-17-Pro",
                      .runtimeID = "com.apple.CoreSimulator.SimRuntime.iOS-26-5",
                      .deviceTypeID = "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro"}));
    EXPECT_EQ(devices[1].udid, pad);
    EXPECT_EQ(devices[1].runtime, "iOS 27.2");
    // The short type is the identifier form of the display name: spaces become hyphens and the
    // parentheses go, so "iPad Pro 11-inch (M4)" reads "iPad-Pro-11-inch-M4".
    EXPECT_EQ(devices[1].deviceType, "iPad-Pro-11-inch-M4");
    // Both entries are the same clone, one for each mention of "testing" in the request.
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(devices[i].udid, clone);
        EXPECT_EQ(devices[i].deviceSet, "testing");
        EXPECT_EQ(devices[i].state, "Booted");
    }
    // The default set is searched here as well, but its two devices are shut down, which leaves
    // the clone.
    const auto booted = Simctl::bootedDevices({"testing"});
    ASSERT_EQ(booted.size(), 1u);
    EXPECT_EQ(booted[0].udid, clone);

    // A path names a set too.
    const auto elsewhere = (home_.path() / "My Set").string();
    // The path contains a space, so it has to travel to simctl as one unsplit argument.
    const auto other = sims_.create("Elsewhere", elsewhere);
    const auto withPath = Simctl::allDevices({elsewhere});
    // Two default devices plus the one in the path set. The clone is absent because "testing" was
    // not requested this time.
    ASSERT_EQ(withPath.size(), 3u);
    EXPECT_EQ(withPath.back().udid, other);
    EXPECT_EQ(withPath.back().deviceSet, elsewhere);
}

TEST_F(StandinTest, BootedSimulatorIsARealProcessTree) {
    const auto phone = sims_.createBooted("Phone");
    const auto clone = sims_.createBooted("Clone", "testing");
    // Every launchd_sim on the machine is listed, those of tests running beside this one too.
    const auto pids = Simctl::launchdSimPIDs();
    // Asserted first because at() below throws on a missing key, which would hide the real cause
    // of a failure.
    ASSERT_TRUE(pids.count(phone) == 1 && pids.count(clone) == 1);
    const pid_t root = pids.at(phone);
    EXPECT_EQ(root, StandinSimulators::launchdSim(phone));
    EXPECT_EQ(pids.at(clone), StandinSimulators::launchdSim(clone));
    // Linux keeps a process's short name in this file, cut to 15 characters; "launchd_sim" has 11
    // and fits whole.
    std::ifstream comm("/proc/" + std::to_string(root) + "/comm");
    std::string name;
    comm >> name;
    EXPECT_EQ(name, "launchd_sim");

    // One process per service: Kettle's managed labels plus a few system jobs.
    const auto services = StandinSimulators::runningServices(phone);
    EXPECT_GE(services.size(), 174u + 5u);
    EXPECT_TRUE(services.contains("com.apple.SpringBoard"));
    EXPECT_TRUE(services.contains("com.apple.audio.systemsoundserver-simd"));

    // Shutdown ends the whole tree.
    const auto group = StandinSimulators::processGroup(root);
    // The group also contains launchd_sim itself, so it has to be larger than the list of
    // services.
    EXPECT_GT(group.size(), services.size());
    ASSERT_EQ(Simctl::shutdown(phone, "default").status, 0);
    // Checked without waiting: shutdown may return only once the processes are gone. The root pid
    // was noted beforehand, as the device no longer has one to ask for.
    EXPECT_TRUE(StandinSimulators::processGroup(root).empty());
    EXPECT_EQ(Simctl::launchdSimPIDs().count(phone), 0u);
    EXPECT_EQ(Simctl::launchdSimPIDs().count(clone), 1u);

    // A killed launchd_sim takes its services with it, and the device reads as shut down.
    const pid_t cloneRoot = pids.at(clone);
    ASSERT_EQ(kill(cloneRoot, SIGKILL), 0);
    // SIGKILL bypasses simctl, so nothing waits for the services to end. Their exit has to be
    // polled for, unlike after the shutdown above.
    EXPECT_TRUE(eventually([&] { return StandinSimulators::processGroup(cloneRoot).empty(); }));
    EXPECT_TRUE(Simctl::bootedDevices({"testing"}).empty());
    EXPECT_EQ(Simctl::launchdSimPIDs().count(clone), 0u);
}

TEST_F(StandinTest, DeletingABootedSimulatorLeavesNoProcesses) {
    const auto phone = sims_.createBooted("Phone");
    const pid_t root = StandinSimulators::launchdSim(phone);
    // Without a real pid the later check for an empty process group would prove nothing.
    ASSERT_GT(root, 0);
    ASSERT_EQ(xcrun({"simctl", "delete", phone}).status, 0);
    EXPECT_TRUE(StandinSimulators::processGroup(root).empty());
    EXPECT_FALSE(std::filesystem::exists(StandinSimulators::deviceDir(phone)));
}

TEST_F(StandinTest, ErrorsAndExitCodes) {
    const auto phone = sims_.createBooted("Phone");
    const auto off = sims_.create("Off");
    const std::string unknown = "0A1B2C3D-0000-4000-8000-00000000FFFF";
    // stderrPart is matched as a substring, so the table can leave out the wording around the
    // telling phrase.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string stderrPart;
    };
    // The codes tell who refused. simctl uses 148 for an unknown or invalid device or type, and
    // 149 for a wrong state or an incompatible pair. 3 and 64 come from launchctl and pass through
    // spawn unchanged, and 72 is xcrun failing to find the tool.
    const Case cases[] = {
        {{"simctl", "boot", phone}, 149, "Unable to boot device in current state: Booted"},
        {{"simctl", "shutdown", off}, 149, "Unable to shutdown device in current state: Shutdown"},
        {{"simctl", "boot", unknown}, 148, "Invalid device: " + unknown},
        {{"simctl", "boot", "../../etc"}, 148, "Invalid device: ../../etc"},
        {{"simctl", "spawn", off, "launchctl", "print-disabled", "system"},
         149,
         "Unable to lookup in current state: Shutdown"},
        {{"simctl", "erase", phone},
         149,
         "Unable to erase contents and settings in current state: Booted"},
        {{"simctl", "listapps", off}, 149, "current state: Shutdown"},
        {{"simctl", "create", "X", "iPhone 99"}, 148, "Invalid device type: iPhone 99"},
        {{"simctl", "create", "X", "iPhone Duo", "iOS 26.5"}, 149, "Incompatible device"},
        {{"simctl", "spawn", phone, "launchctl", "bootout", "system/com.example.none"},
         3,
         "Boot-out failed: 3: No such process"},
        {{"simctl", "spawn", phone, "launchctl", "disable", "gui/501/x"},
         64,
         "Unrecognized target specifier."},
        {{"no-such-tool"}, 72, "unable to find utility"},
    };
    for (const auto& c : cases) {
        const auto result = xcrun(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[1] << " " << result.stderrText;
        EXPECT_NE(result.stderrText.find(c.stderrPart), std::string::npos) << result.stderrText;
    }
    // The bootout of a running service works once.
    const auto bootout = std::vector<std::string>{
        "simctl", "spawn", phone, "launchctl", "bootout", "system/com.apple.weatherd"};
    EXPECT_EQ(xcrun(bootout).status, 0);
    EXPECT_FALSE(StandinSimulators::runningServices(phone).contains("com.apple.weatherd"));
    // The same command again now gives 3, the code the table expects for a service that was never
    // there.
    EXPECT_EQ(xcrun(bootout).status, 3);
}

TEST_F(StandinTest, CatalogueShapesAndExtension) {
    // auto copies the array out of the temporary JSON document, which is gone at the end of this
    // statement. A plain reference would dangle.
    const auto types = xcrunJSON({"simctl", "list", "devicetypes", "-j"})["devicetypes"];
    const auto duo = std::find_if(types.begin(), types.end(),
                                  [](const auto& t) { return t["name"] == "iPhone Duo"; });
    ASSERT_NE(duo, types.end());
    // The version is packed with the major number above the low 16 bits: 27 << 16 is 1769472,
    // meaning 27.0.
    EXPECT_EQ((*duo)["minRuntimeVersion"], 27 << 16);
    EXPECT_EQ((*duo)["productFamily"], "iPhone");

    auto runtimes = xcrunJSON({"simctl", "list", "runtimes", "-j"})["runtimes"];
    // Captures runtimes by reference, so after runtimes is reassigned below the same lambda
    // answers from the extended catalogue. An unknown runtime name also yields false.
    auto supports = [&](const std::string& runtime, const std::string& type) {
        for (const auto& entry : runtimes) {
            if (entry["name"] != runtime) continue;
            for (const auto& supported : entry["supportedDeviceTypes"]) {
                if (supported["name"] == type) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(supports("iOS 27.2", "iPhone Duo"));
    // Follows from the minimum version checked above: 26.5 is lower than 27.0.
    EXPECT_FALSE(supports("iOS 26.5", "iPhone Duo"));
    EXPECT_TRUE(supports("iOS 26.5", "iPhone 16e"));
    EXPECT_FALSE(supports("iOS 26.5", "Apple Watch Series 11 (46mm)"));
    EXPECT_TRUE(supports("watchOS 26.1", "Apple Watch Series 11 (46mm)"));
    for (const auto& entry : runtimes) {
        for (const char* key : {"identifier", "name", "version", "buildversion", "platform"}) {
            EXPECT_TRUE(entry[key].is_string()) << key;
        }
        EXPECT_TRUE(entry["isAvailable"].is_boolean());
    }

    // A test extends the catalogue with a file under the stand-in root.
    testing::writeText(
        home_.standinRoot() / "Library/Developer/CoreSimulator/standin-catalogue.json",
        R"({"runtimes": [{"version": "26.0", "buildversion": "23A5", "isAvailable": false}],
                           "devicetypes": [{"name": "iPhone 9 Pro", "minRuntimeVersion": "26.0"}]})");
    // Fetched again because the catalogue file was written after the first listing. The added
    // runtime is expected at the end.
    runtimes = xcrunJSON({"simctl", "list", "runtimes", "-j"})["runtimes"];
    // The file gives just the version; the identifier is derived from it, with "26.0" becoming the
    // suffix iOS-26-0.
    EXPECT_EQ(runtimes.back()["identifier"], "com.apple.CoreSimulator.SimRuntime.iOS-26-0");
    EXPECT_EQ(runtimes.back()["isAvailable"], false);
    // The new type needs 26.0 or later, so the built-in iOS 26.5 runtime must list it too, not
    // just the runtime added beside it.
    EXPECT_TRUE(supports("iOS 26.5", "iPhone 9 Pro"));
    // The runtime is in the catalogue but marked unavailable, and creating a device on it fails
    // with 148.
    EXPECT_EQ(xcrun({"simctl", "create", "Old", "iPhone 9 Pro", "iOS 26.0"}).status, 148);
}

TEST_F(StandinTest, RuntimeDeleteAndDownload) {
    auto images = xcrunJSON({"simctl", "runtime", "list", "-j"});
    std::string key;
    for (const auto& [id, image] : images.items()) {
        EXPECT_EQ(image["identifier"], id);
        // Images are keyed by their own id, and deletion takes that id, so the one for iOS 27.2
        // has to be found through its runtime identifier.
        if (image["runtimeIdentifier"] == "com.apple.CoreSimulator.SimRuntime.iOS-27-2") key = id;
    }
    ASSERT_FALSE(key.empty());
    // Created before the runtime is deleted, since the point is what happens to a simulator that
    // loses its runtime.
    const auto phone = sims_.create("Phone", "default", "iPhone 17 Pro", "iOS 27.2");
    ASSERT_EQ(xcrun({"simctl", "runtime", "delete", key}).status, 0);
    EXPECT_FALSE(xcrunJSON({"simctl", "runtime", "list", "-j"}).contains(key));
    EXPECT_NE(xcrun({"simctl", "runtime", "delete", key}).status, 0);
    // Its simulator stays, unavailable, and cannot boot.
    const auto devices = xcrunJSON({"simctl", "list", "devices", "-j"})["devices"];
    // The device is still filed under the deleted runtime's identifier. Index 0 is enough because
    // the phone is the one simulator this test created.
    EXPECT_EQ(devices["com.apple.CoreSimulator.SimRuntime.iOS-27-2"][0]["isAvailable"], false);
    EXPECT_EQ(xcrun({"simctl", "boot", phone}).status, 149);

    std::vector<std::string> progress;
    const auto download =
        Shell::stream((testing::binDir() / "xcrun").string(),
                      {"xcodebuild", "-downloadPlatform", "iOS", "-buildVersion", "26.6",
                       "-architectureVariant", "arm64"},
                      60, [&](const std::string& line) { progress.push_back(line); });
    EXPECT_EQ(download.status, 0) << download.stderrText;
    EXPECT_GE(progress.size(), 10u);
    EXPECT_NE(std::find_if(
                  progress.begin(), progress.end(),
                  [](const std::string& line) { return line.find("100.0%") != std::string::npos; }),
              progress.end());
    const auto runtimes = xcrunJSON({"simctl", "list", "runtimes", "-j"})["runtimes"];
    // The download has to register the runtime as well as print progress; the new one is listed
    // last.
    EXPECT_EQ(runtimes.back()["name"], "iOS 26.6");
    // A version that is not on offer ends with 70 and not with an empty success.
    EXPECT_EQ(xcrun({"xcodebuild", "-downloadPlatform", "iOS", "-buildVersion", "99.9"}).status,
              70);
}

TEST_F(StandinTest, AppsAndKeychain) {
    const auto phone = sims_.createBooted("Phone");
    const auto app = home_.path() / "Build/Demo.app";
    // The quotes inside the bundle name are there on purpose: the listing below has to escape
    // them.
    testing::writeText(app / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.demo</string>
<key>CFBundleName</key><string>Demo "Beta"</string>
</dict></plist>)");
    ASSERT_EQ(xcrun({"simctl", "install", phone, app.string()}).status, 0);
    auto listed = xcrun({"simctl", "listapps", phone});
    ASSERT_EQ(listed.status, 0);
    const auto& text = listed.stdoutText;
    EXPECT_EQ(text.rfind("{\n", 0), 0u);
    // The spacing is part of the format: the opening brace follows one space plus the key's own
    // indent, so 1 + 4 = 5 spaces here and 1 + 8 = 9 for GroupContainers below. Identifiers with
    // dots are quoted, while plain words such as User are not.
    EXPECT_NE(text.find("    \"com.example.demo\" =     {\n        ApplicationType = User;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("        CFBundleName = \"Demo \\\"Beta\\\"\";\n"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find("    \"com.apple.mobilesafari\" =     {\n        ApplicationType = System;\n"),
        std::string::npos);
    EXPECT_NE(text.find("        GroupContainers =         {\n        };\n"), std::string::npos);

    ASSERT_EQ(xcrun({"simctl", "uninstall", phone, "com.example.demo"}).status, 0);
    EXPECT_EQ(xcrun({"simctl", "listapps", phone}).stdoutText.find("com.example.demo"),
              std::string::npos);
    // A system app cannot be uninstalled, in contrast to the user app removed just before.
    EXPECT_NE(xcrun({"simctl", "uninstall", phone, "com.apple.mobilesafari"}).status, 0);

    const auto keychain =
        StandinSimulators::deviceDir(phone) / "data/Library/Keychains/keychain-2.db";
    // Any content will do, as the reset is judged by whether the file is gone.
    testing::writeText(keychain, "secret");
    ASSERT_EQ(xcrun({"simctl", "keychain", phone, "reset"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(keychain));
}

TEST_F(StandinTest, PgrepPrintsPidAndCommandLine) {
    const auto phone = sims_.createBooted("Phone");
    // With -f the pattern is matched against the whole command line. "launchd_bootstrap" occurs in
    // the plist argument, not in the process name.
    const auto found = runProgram("pgrep", {"-lf", "launchd_bootstrap"});
    ASSERT_EQ(found.status, 0);
    const auto root = StandinSimulators::launchdSim(phone);
    // Simulators of tests running beside this one are listed too: only this device's lines count.
    const auto bootstrap =
        (StandinSimulators::deviceDir(phone) / "data/var/run/launchd_bootstrap.plist").string();
    std::string ours;
    std::istringstream lines(found.stdoutText);
    for (std::string line; std::getline(lines, line);) {
        // getline strips the newline, so it is put back. The exact comparison below then also
        // proves that this device has one matching line, not several.
        if (line.find(bootstrap) != std::string::npos) ours += line + "\n";
    }
    EXPECT_EQ(ours, std::to_string(root) + " launchd_sim " + bootstrap + "\n");
    EXPECT_EQ(runProgram("pgrep", {"-lf", "no-such-process-anywhere"}).status, 1);
    // "(" is an invalid regular expression, which pgrep reports as 2, apart from the 1 for a valid
    // pattern without a match.
    EXPECT_EQ(runProgram("pgrep", {"-lf", "("}).status, 2);
    // -P limits the search to direct children of the given pid and -x demands the exact name, so
    // this shows that services hang directly below launchd_sim.
    const auto children = runProgram("pgrep", {"-P", std::to_string(root), "-x", "searchd"});
    EXPECT_EQ(children.status, 0);
}

}  // namespace
}  // namespace kettle
