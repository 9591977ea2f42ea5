// kettled runtimes status | plan | replace | download against the stand-in simulators, with the
// runtime index served from a loopback HTTP server.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "loopback_http_server.h"
#include "programs.h"
#include "runtime_index_fixture.h"
#include "runtimes/runtimes.h"
#include "sim/simctl.h"
#include "standin_simulators.h"
#include "temp_home.h"
#include "usage.h"

namespace kettle {
namespace {

using testing::binaryFrom;
using testing::fixtureIndex;

using nlohmann::json;
using testing::StandinSimulators;

// Runs `kettled runtimes` as a program, reads its output through Printed and then lists the
// simulators again to see what really changed. Setup reaches the command through environment
// variables and files below home_, so it has to be in place before the run. A replaced simulator
// is deleted and made anew under another UDID, so tests follow it by the UDID in the log message.
// Refusals, kept simulators and failed steps are told apart by exit code and message.
const std::string kRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.";
// Identifiers are a prefix and the name with dashes for spaces and dots: iOS 26.5 ends in
// iOS-26-5.
const std::string kTypePrefix = "com.apple.CoreSimulator.SimDeviceType.";

/// What a runtimes command printed: its JSON objects, and the messages of its timestamped
/// "runtime swap: …" log lines.
struct Printed {
    // Kept in printed order, so back() is the closing object with the outcome.
    std::vector<json> objects;
    std::vector<std::string> swapLines;

    // Sorts the output line by line. A line that starts with a brace must be one whole JSON
    // object, or parse throws and the test fails; a line of neither kind is skipped.
    explicit Printed(const std::string& text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("{")) {
                objects.push_back(json::parse(line));
            } else if (const auto at = line.find(" runtime swap: "); at != std::string::npos) {
                // The marker " runtime swap: " is 15 characters long with both its spaces, so what
                // remains is the bare message, ready to compare with logs().
                swapLines.push_back(line.substr(at + 15));
            }
        }
    }

    /// The messages of the {"log": …} objects.
    std::vector<std::string> logs() const {
        std::vector<std::string> result;
        for (const auto& object : objects) {
            // The key is checked first because the object is const, and reading a missing key of a
            // const object is not allowed.
            if (object.contains("log")) result.push_back(object["log"]);
        }
        return result;
    }
};

// Gives a pointer into the caller's vector, or null when no device has the UDID. It is valid while
// that vector lives, so calls that pass a temporary list may only compare the result with null.
const Device* findDevice(const std::vector<Device>& devices, const std::string& udid) {
    for (const auto& device : devices) {
        if (device.udid == udid) return &device;
    }
    return nullptr;
}

/// The UDID at the end of "<name>: now <type> on <runtime> (<udid>)".
std::string newUDID(const std::string& message) {
    // Searches from the end because a model name can hold parentheses too, as in "iPad mini (A17
    // Pro)".
    const auto open = message.rfind('(');
    // The 2 stands for the two parentheses. For "x (AB)" open is 2 and the size 6, so 2 characters
    // from position 3 are taken: "AB".
    return message.substr(open + 1, message.size() - open - 2);
}

class RuntimesCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { home_.setEnv("KETTLE_STANDIN_DOWNLOAD_SECONDS", "0.2"); }

    // Sets the macOS version that the status command reads, on which hostAffected depends.
    void writeSystemVersion(const std::string& version) {
        testing::writeText(
            home_.standinRoot() / "System/Library/CoreServices/SystemVersion.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
            "<key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>" +
                version + "</string></dict></plist>");
    }

    void writeCatalogue(const json& overlay) {
        testing::writeText(
            home_.standinRoot() / "Library/Developer/CoreSimulator/standin-catalogue.json",
            overlay.dump());
    }

    // Members are destroyed in reverse order, so sims_ goes while home_ is still there.
    testing::TempHome home_;
    StandinSimulators sims_;
};

TEST_F(RuntimesCommandTest, StatusReportsTheIssueTheRuntimesAndTheIndex) {
    testing::LoopbackHTTPServer server;
    server.serve("/index2.dvtdownloadableindex", fixtureIndex());
    home_.setEnv("KETTLE_RUNTIME_INDEX_URL", server.url("/index2.dvtdownloadableindex"));
    writeSystemVersion("27.2");
    sims_.create("Phone", "default", "iPhone 17 Pro", "iOS 27.2");
    sims_.create("Clone 1 of Phone", "testing", "iPhone 17 Pro", "iOS 27.2");
    sims_.create("Old Phone", "default", "iPhone 17 Pro", "iOS 26.5");

    auto result = testing::runKettled({"runtimes", "status"});
    ASSERT_EQ(result.status, 0) << result.stdoutText;
    Printed printed(result.stdoutText);
    ASSERT_EQ(printed.objects.size(), 1u) << result.stdoutText;
    auto status = printed.objects[0];
    EXPECT_EQ(status["hostAffected"], true);
    // Phone and its clone count, although the clone is in the testing set; Old Phone is on iOS
    // 26.5 and does not.
    EXPECT_EQ(status["affectedSimulators"], 2);
    EXPECT_EQ(status["latest26"], json({{"name", "iOS 26.6"},
                                        {"version", "26.6"},
                                        {"build", "23G80"},
                                        {"bytes", 8700000000}}));
    // The newest within iOS 26 is meant: 26.5 is chosen over 26.1, and the installed 27.2 is
    // passed over.
    EXPECT_EQ(status["newestInstalled26"]["identifier"], kRuntimePrefix + "iOS-26-5");
    std::vector<std::string> installed;
    for (const auto& runtime : status["installed"]) installed.push_back(runtime["name"]);
    EXPECT_EQ(installed, (std::vector<std::string>{"iOS 26.1", "iOS 26.5", "iOS 27.2"}));
    EXPECT_FALSE(status["installed"][1]["supportedDeviceTypes"].empty());

    // The index down shrinks the report, nothing more.
    server.stop();
    result = testing::runKettled({"runtimes", "status"});
    ASSERT_EQ(result.status, 0);
    status = Printed(result.stdoutText).objects.at(0);
    // The key is left out altogether, not set to null, so a reader has to test for it.
    EXPECT_FALSE(status.contains("latest26"));
    EXPECT_EQ(status["affectedSimulators"], 2);
    EXPECT_EQ(status["hostAffected"], true);

    // Other releases of macOS 27 are not affected, nor is the stand-ins' default version.
    writeSystemVersion("27.3");
    EXPECT_EQ(json::parse(testing::runKettled({"runtimes", "status"}).stdoutText)["hostAffected"],
              false);
    std::filesystem::remove(home_.standinRoot() /
                            "System/Library/CoreServices/SystemVersion.plist");
    EXPECT_EQ(json::parse(testing::runKettled({"runtimes", "status"}).stdoutText)["hostAffected"],
              false);
    // The file was removed before the last run and is back after it, so that run worked with the
    // default version and not without one.
    EXPECT_TRUE(std::filesystem::exists(home_.standinRoot() /
                                        "System/Library/CoreServices/SystemVersion.plist"));
}

TEST_F(RuntimesCommandTest, WithoutAnIOS26RuntimePlanAndReplaceFailAlike) {
    // Takes away both iOS 26 runtimes, which leaves no target to move a simulator to.
    writeCatalogue(
        {{"deletedRuntimes", {kRuntimePrefix + "iOS-26-1", kRuntimePrefix + "iOS-26-5"}}});
    const auto phone = sims_.create("Phone", "default", "iPhone 17 Pro", "iOS 27.2");

    const auto plan = testing::runKettled({"runtimes", "plan"});
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(plan.stdoutText, "{\"error\":\"No iOS 26 runtime is installed yet.\"}\n");

    const auto replace = testing::runKettled({"runtimes", "replace", phone});
    EXPECT_EQ(replace.status, 1);
    EXPECT_EQ(replace.stdoutText, plan.stdoutText);
    // Replacing deletes before it creates, so a missing target has to be noticed before the first
    // deletion, or the simulator would be lost.
    EXPECT_NE(findDevice(Simctl::allDevices({}), phone), nullptr);
}

TEST_F(RuntimesCommandTest, ReplacesOnlyTheListedSimulatorsKeepingTheirNames) {
    const auto a = sims_.create("Phone A", "default", "iPhone 17 Pro", "iOS 27.2");
    const auto b = sims_.create("Phone B", "default", "iPhone 16e", "iOS 27.2");
    const auto c = sims_.create("Phone C", "default", "iPhone 17 Pro", "iOS 27.2");
    const auto current = sims_.create("Phone D", "default", "iPhone 17 Pro", "iOS 26.5");
    // One of the simulators to be replaced is running, so the swap has to cope with a booted one
    // as well.
    ASSERT_TRUE(sims_.boot(a));

    const auto planned = testing::runKettled({"runtimes", "plan"});
    ASSERT_EQ(planned.status, 0);
    const auto plan = json::parse(planned.stdoutText);
    EXPECT_EQ(plan["target"]["name"], "iOS 26.5");
    EXPECT_EQ(plan["affectedRuntimes"], json({kRuntimePrefix + "iOS-27-2"}));
    // A, B and C are on iOS 27.2. Phone D is already on the target and needs no move.
    ASSERT_EQ(plan["moves"].size(), 3u);
    for (const auto& move : plan["moves"]) EXPECT_EQ(move["sameModel"], true);

    // The list holds an empty item and a simulator that has no move. Neither is an error: the run
    // ends with 0 and logs just the two swaps.
    const auto result = testing::runKettled({"runtimes", "replace", a + ",," + b + "," + current});
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    const Printed printed(result.stdoutText);
    const auto logs = printed.logs();
    ASSERT_EQ(logs.size(), 2u) << result.stdoutText;
    // Each swap is reported twice, as a JSON object and as a timestamped line, with the same text
    // in the same order.
    EXPECT_EQ(printed.swapLines, logs);
    EXPECT_EQ(printed.objects.back(), json({{"done", true}, {"ok", true}}));

    const auto devices = Simctl::allDevices({});
    EXPECT_EQ(findDevice(devices, a), nullptr);
    EXPECT_EQ(findDevice(devices, b), nullptr);
    ASSERT_NE(findDevice(devices, c), nullptr);
    // Phone C was in the plan but not in the list, so it must be untouched.
    EXPECT_EQ(findDevice(devices, c)->runtime, "iOS 27.2");
    struct Expected {
        std::string name, type;
    };
    for (size_t index = 0; index < 2; ++index) {
        const auto expected =
            std::vector<Expected>{{"Phone A", "iPhone 17 Pro"}, {"Phone B", "iPhone 16e"}}[index];
        // The UDID is new and cannot be known beforehand. It is read from the message, put back to
        // check the whole text, and then looked up to show that such a simulator exists.
        const auto udid = newUDID(logs[index]);
        EXPECT_EQ(logs[index],
                  expected.name + ": now " + expected.type + " on iOS 26.5 (" + udid + ")");
        const auto* replacement = findDevice(devices, udid);
        ASSERT_NE(replacement, nullptr) << logs[index];
        EXPECT_EQ(replacement->name, expected.name);
        EXPECT_EQ(replacement->runtimeID, kRuntimePrefix + "iOS-26-5");
    }
}

TEST_F(RuntimesCommandTest, DuosAreKeptUnlessAskedAndUnfittingModelsStay) {
    // A target without iPads: an iPad simulator has nowhere to go.
    writeCatalogue({{"runtimes",
                     {{{"version", "26.5"},
                       {"buildversion", "23F77"},
                       {"platform", "iOS"},
                       {"supportedDeviceTypes",
                        {kTypePrefix + "iPhone-17-Pro", kTypePrefix + "iPhone-17-Pro-Max",
                         kTypePrefix + "iPhone-16-Pro-Max"}}}}}});
    const auto duo = sims_.create("Duo", "default", "iPhone Duo", "iOS 27.2");
    const auto tablet = sims_.create("Tablet", "default", "iPad mini (A17 Pro)", "iOS 27.2");

    auto result = testing::runKettled({"runtimes", "replace", duo + "," + tablet});
    // Leaving a simulator where it is counts as success, so the exit code is 0 although nothing
    // moved.
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    EXPECT_EQ(Printed(result.stdoutText).logs(),
              (std::vector<std::string>{"Duo: kept on iOS 27.2; iOS 26.5 has no iPhone Duo",
                                        "Tablet: no iOS 26.5 model; left as it is"}));
    auto devices = Simctl::allDevices({});
    EXPECT_NE(findDevice(devices, duo), nullptr);
    EXPECT_NE(findDevice(devices, tablet), nullptr);

    // The UDID list is the second argument: here it names no simulator, and nothing is done.
    result = testing::runKettled({"runtimes", "replace", "--replace-duos", duo});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stdoutText, "{\"error\":\"no simulator --replace-duos\"}\n");
    // One unknown UDID stops the whole run, the known Duo included. The message lists the unknown
    // ones in sorted order, not in the order given.
    result = testing::runKettled({"runtimes", "replace", "NOPE," + duo + ",ALSO-NOPE"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stdoutText, "{\"error\":\"no simulator ALSO-NOPE, NOPE\"}\n");
    EXPECT_NE(findDevice(Simctl::allDevices({}), duo), nullptr);

    result = testing::runKettled({"runtimes", "replace", duo, "--replace-duos"});
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    const auto logs = Printed(result.stdoutText).logs();
    ASSERT_EQ(logs.size(), 1u);
    // Of the three models the target offers, the Duo becomes an iPhone 17 Pro Max. The flag works
    // here because it follows the UDID list.
    EXPECT_EQ(logs[0], "Duo: now iPhone 17 Pro Max on iOS 26.5 (" + newUDID(logs[0]) + ")");
    devices = Simctl::allDevices({});
    EXPECT_EQ(findDevice(devices, duo), nullptr);
    ASSERT_NE(findDevice(devices, newUDID(logs[0])), nullptr);
    EXPECT_EQ(findDevice(devices, newUDID(logs[0]))->deviceTypeID,
              kTypePrefix + "iPhone-17-Pro-Max");
}

TEST_F(RuntimesCommandTest, DeletesUnusedRuntimesAndKeepsOnesTheTestingSetUses) {
    writeCatalogue(
        {{"runtimes", {{{"version", "27.0"}, {"buildversion", "24A335"}, {"platform", "iOS"}}}}});
    const auto phone = sims_.create("Phone", "default", "iPhone 17 Pro", "iOS 27.2");
    // This clone in the testing set is the one simulator on iOS 27.0; a check of the default set
    // alone would take that runtime for unused.
    sims_.create("Clone 1 of Phone", "testing", "iPhone 17 Pro", "iOS 27.0");

    const auto result = testing::runKettled({"runtimes", "replace", phone, "--delete-runtimes"});
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    const auto logs = Printed(result.stdoutText).logs();
    // The first message is the swap itself. One message per affected runtime follows, once the
    // simulators have moved.
    ASSERT_EQ(logs.size(), 3u) << result.stdoutText;
    EXPECT_EQ(logs[1], "iOS 27.0 kept: simulators still use it");
    EXPECT_EQ(logs[2], "Deleted the iOS 27.2 runtime");

    std::vector<std::string> installed;
    for (const auto& runtime : Runtimes::installed()) installed.push_back(runtime.name);
    EXPECT_EQ(installed, (std::vector<std::string>{"iOS 26.1", "iOS 26.5", "iOS 27.0"}));
}

TEST_F(RuntimesCommandTest, KeepsRuntimesThatAnyListedSetUsesOrThatCannotBeChecked) {
    const auto ciSet = (home_.path() / "ci-devices").string();
    // The extra sets are a named one and a folder path, and both have to be searched before a
    // runtime is deleted.
    testing::writeText(home_.support() / "config.json",
                       json({{"extraDeviceSets", {"testing", ciSet}}}).dump());
    const auto a = sims_.create("Phone A", "default", "iPhone 17 Pro", "iOS 27.2");
    const auto ci = sims_.create("CI Phone", ciSet, "iPhone 17 Pro", "iOS 27.2");

    // The extra set's simulator is in the plan but not chosen: it stays on iOS 27.2.
    auto result = testing::runKettled({"runtimes", "replace", a, "--delete-runtimes"});
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    auto logs = Printed(result.stdoutText).logs();
    ASSERT_EQ(logs.size(), 2u) << result.stdoutText;
    EXPECT_EQ(logs[1], "iOS 27.2 kept: simulators still use it");
    // The kept simulator still boots, so its runtime is really there and not merely listed.
    EXPECT_TRUE(sims_.boot(ci, ciSet));

    // A set that cannot be listed might hold a simulator on the runtime.
    const auto b = sims_.create("Phone B", "default", "iPhone 17 Pro", "iOS 27.2");
    home_.setEnv("KETTLE_STANDIN_LIST_FAIL_SET", ciSet);
    result = testing::runKettled({"runtimes", "replace", b, "--delete-runtimes"});
    // Phone B was moved, yet the exit code is 1, because the runtime was kept for want of an
    // answer. Being kept for a simulator known to use it gave 0 above.
    EXPECT_EQ(result.status, 1) << result.stdoutText;
    logs = Printed(result.stdoutText).logs();
    ASSERT_EQ(logs.size(), 2u) << result.stdoutText;
    // The three escaped bytes are the UTF-8 form of a curly apostrophe. The t after them is no hex
    // digit, so it does not run into the escape.
    EXPECT_EQ(logs[1], "iOS 27.2 kept: couldn\xe2\x80\x99t list the simulators of " + ciSet);
    home_.setEnv("KETTLE_STANDIN_LIST_FAIL_SET", std::nullopt);

    std::vector<std::string> installed;
    for (const auto& runtime : Runtimes::installed()) installed.push_back(runtime.name);
    EXPECT_EQ(installed, (std::vector<std::string>{"iOS 26.1", "iOS 26.5", "iOS 27.2"}));
}

TEST_F(RuntimesCommandTest, FailedStepsAreReportedAndTheOthersStillRun) {
    const auto a = sims_.create("Phone A", "default", "iPhone 17 Pro", "iOS 27.2");
    const auto b = sims_.create("Phone B", "default", "iPhone 17 Pro", "iOS 27.2");
    StandinSimulators::writeSettings(b, "default", {{"deleteFails", true}});
    // Creation would fail for either phone, but B's deletion already fails, so just A gets that
    // far. That gives both kinds of failure in one run.
    home_.setEnv("KETTLE_STANDIN_CREATE_FAIL", "1");

    const auto result = testing::runKettled({"runtimes", "replace", a + "," + b});
    EXPECT_EQ(result.status, 1);
    const Printed printed(result.stdoutText);
    const auto logs = printed.logs();
    ASSERT_EQ(logs.size(), 2u) << result.stdoutText;
    EXPECT_TRUE(logs[0].starts_with(
        "Phone A: deleted, but couldn\xe2\x80\x99t create its replacement: An error was "
        "encountered"))
        << logs[0];
    EXPECT_NE(logs[0].find("No space left on device."), std::string::npos);
    EXPECT_TRUE(logs[1].starts_with("Phone B: couldn\xe2\x80\x99t delete: ")) << logs[1];
    EXPECT_EQ(printed.objects.back(), json({{"done", true}, {"ok", false}}));

    const auto devices = Simctl::allDevices({});
    // A is gone without a replacement, since deletion comes first; B could not be deleted and is
    // still there.
    EXPECT_EQ(findDevice(devices, a), nullptr);
    EXPECT_NE(findDevice(devices, b), nullptr);
}

TEST_F(RuntimesCommandTest, DownloadReportsProgressThenTheOutcome) {
    home_.setEnv("KETTLE_STANDIN_DOWNLOAD_FAIL", "1");
    auto result = testing::runKettled({"runtimes", "download", "26.6"});
    EXPECT_EQ(result.status, 1);
    auto printed = Printed(result.stdoutText);
    auto done = printed.objects.back();
    EXPECT_EQ(done["done"], true);
    EXPECT_EQ(done["ok"], false);
    const std::string message = done["message"];
    // The message is held to 600 bytes, and the cause must survive the shortening, as the next
    // check shows.
    EXPECT_LE(message.size(), 600u);
    EXPECT_NE(message.find("The network connection was lost."), std::string::npos) << message;

    home_.setEnv("KETTLE_STANDIN_DOWNLOAD_FAIL", std::nullopt);
    // The same release is asked for by its build here and by its version above; both are accepted.
    result = testing::runKettled({"runtimes", "download", "23G80"});
    EXPECT_EQ(result.status, 0) << result.stdoutText;
    printed = Printed(result.stdoutText);
    EXPECT_EQ(printed.objects.back(), json({{"done", true}, {"ok", true}, {"message", ""}}));
    std::vector<double> fractions;
    std::vector<std::string> lines;
    for (const auto& object : printed.objects) {
        if (object.contains("progress")) fractions.push_back(object["progress"]);
        if (object.contains("line")) lines.push_back(object["line"]);
    }
    ASSERT_GE(fractions.size(), 2u);
    // Progress starts at 0, ends at 1 and does not fall in between, so a progress bar fed with it
    // would not jump back.
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(lines.front(), "Downloading iOS 26.6 Simulator (23G80).");
    EXPECT_EQ(lines.back(), "Done downloading: iOS 26.6 Simulator (23G80).");
    // The new runtime stands last, behind iOS 27.2, so the list is not ordered by version and
    // back() is not the highest one.
    EXPECT_EQ(Runtimes::installed().back().name, "iOS 26.6");

    // An unknown version fails in the same form as a broken download: a closing object with a
    // message, and exit code 1.
    result = testing::runKettled({"runtimes", "download", "99.9"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(Printed(result.stdoutText)
                  .objects.back()["message"]
                  .get<std::string>()
                  .find("is not available for download"),
              std::string::npos);
}

TEST_F(RuntimesCommandTest, MissingOrUnknownSubcommandsShowUsage) {
    // Subcommands are matched with their case, so "Status" is unknown. A download without a
    // version and a replace without a list are treated the same way, with the full usage and exit
    // code 2.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"runtimes"},
                                                                       {"runtimes", "download"},
                                                                       {"runtimes", "replace"},
                                                                       {"runtimes", "Status"},
                                                                       {"runtimes", "list"}}) {
        const auto result = testing::runKettled(arguments);
        EXPECT_EQ(result.status, 2) << arguments.back();
        EXPECT_EQ(result.stdoutText, cli::usageText()) << arguments.back();
    }
}

}  // namespace
}  // namespace kettle
