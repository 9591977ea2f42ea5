/*
 * Covers both directions of the traffic with simctl: the argument lists and time-outs built for
 * each operation, and the parsers that turn text output into devices, process ids, disabled
 * services and user apps. The parsers are fed literal text, so no simulator is needed. Much of the
 * input is malformed on purpose, and the expected values show whether a parser drops one line or
 * gives up the whole result.
 */
#include "sim/simctl.h"
#include "sim/simctl_command.h"
#include "sim/simctl_timeouts.h"
#include "sim/user_apps.h"

#include <gtest/gtest.h>

namespace kettle {
namespace {

// The name "default" adds no --set at all, while another name or a path is passed on as it stands.
TEST(Simctl, ArgsPutTheSetBeforeTheSubcommand) {
    EXPECT_EQ(Simctl::args("default", {"boot", "X"}),
              (std::vector<std::string>{"simctl", "boot", "X"}));
    EXPECT_EQ(Simctl::args("testing", {"boot", "X"}),
              (std::vector<std::string>{"simctl", "--set", "testing", "boot", "X"}));
    // Each argument is its own list element, so the space in the path needs no quoting. An empty
    // subcommand list still yields the set prefix.
    EXPECT_EQ(Simctl::args("/tmp/My Set", {}),
              (std::vector<std::string>{"simctl", "--set", "/tmp/My Set"}));
}

// The command lines simctl is given: the set goes before the verb, and each operation carries
// its own time-out.
TEST(Simctl, OperationsNameTheirSetAndTimeOut) {
    using namespace Simctl;
    using Op::IfShutDown;
    const std::string udid = "U1";
    // Each pair holds the command an operation makes and the one expected, written out as
    // arguments plus time-out. The two bootStatus rows differ in the last parameter:
    // IfShutDown::boot appends -b, and waitForBoot leaves it out. Operations without a set
    // parameter, such as listRuntimes, carry no --set.
    const std::pair<Command, Command> cases[] = {
        {Op::boot(udid, "S"), {{"simctl", "--set", "S", "boot", udid}, Timeout::boot}},
        {Op::bootStatus(udid, "S", IfShutDown::waitForBoot),
         {{"simctl", "--set", "S", "bootstatus", udid}, Timeout::bootStatus}},
        {Op::bootStatus(udid, "default", IfShutDown::boot),
         {{"simctl", "bootstatus", udid, "-b"}, Timeout::bootStatus}},
        {Op::shutdown(udid, "S"), {{"simctl", "--set", "S", "shutdown", udid}, Timeout::shutdown}},
        {Op::create("My Phone", "T", "R", "S"),
         {{"simctl", "--set", "S", "create", "My Phone", "T", "R"}, Timeout::create}},
        {Op::remove(udid, "S"), {{"simctl", "--set", "S", "delete", udid}, Timeout::remove}},
        {Op::listApps(udid, "default"), {{"simctl", "listapps", udid}, Timeout::listApps}},
        {Op::uninstall(udid, "com.example.a", "default"),
         {{"simctl", "uninstall", udid, "com.example.a"}, Timeout::uninstall}},
        {Op::resetKeychain(udid, "default"),
         {{"simctl", "keychain", udid, "reset"}, Timeout::resetKeychain}},
        {Op::listDevices("S"), {{"simctl", "--set", "S", "list", "devices", "-j"}, Timeout::list}},
        {Op::listDeviceTypes(), {{"simctl", "list", "devicetypes", "-j"}, Timeout::list}},
        {Op::listRuntimes(), {{"simctl", "list", "runtimes", "-j"}, Timeout::list}},
        {Op::runtimeList(), {{"simctl", "runtime", "list", "-j"}, Timeout::runtimeList}},
        {Op::runtimeDelete("K"), {{"simctl", "runtime", "delete", "K"}, Timeout::runtimeDelete}},
        {Op::printDisabled(udid, "S"),
         {{"simctl", "--set", "S", "spawn", udid, "launchctl", "print-disabled", "system"},
          Timeout::printDisabled}},
        {Op::launchctl(udid, "default", {"disable", "system/x"}),
         {{"simctl", "spawn", udid, "launchctl", "disable", "system/x"}, Timeout::launchctl}},
    };
    for (const auto& [made, expected] : cases) {
        // The two fields are compared one by one, so a failure tells whether the arguments or the
        // time-out differ.
        EXPECT_EQ(made.arguments, expected.arguments);
        EXPECT_EQ(made.timeout, expected.timeout) << made.arguments.back();
    }
}

// The text before the platform name is dropped and the numbers after it are joined with dots, so
// iOS-26-1-2 becomes "iOS 26.1.2". A trailing part that is no number is left out, as in
// iOS-26-beta, and doubled dashes add no empty parts. When no number follows the name directly, as
// in iOS-beta-3, or there is no name at all, the input comes back unchanged.
TEST(Simctl, PrettyRuntime) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-26-1", "iOS 26.1"},
        {"com.apple.CoreSimulator.SimRuntime.xrOS-2-0", "xrOS 2.0"},
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11-0", "watchOS 11.0"},
        {"com.apple.CoreSimulator.SimRuntime.iOS", "iOS"},
        {"iOS-beta-3", "iOS-beta-3"},
        {"iOS-26-beta", "iOS 26"},
        {"com.apple.CoreSimulator.SimRuntime.iOS-26-1-2", "iOS 26.1.2"},
        {"com.apple.CoreSimulator.SimRuntime.iOS--26--1", "iOS 26.1"},
        {"...", "..."},
        {"", ""},
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(Simctl::prettyRuntime(identifier), expected) << identifier;
    }
}

/// Shaped like `xcrun simctl list devices -j` on a Mac: extra keys, an empty runtime group,
/// names out of order.
constexpr const char* kListing = R"json({
  "devices" : {
    "com.apple.CoreSimulator.SimRuntime.iOS-26-1" : [
      {
        "lastBootedAt" : "2025-11-03T09:12:44Z",
        "dataPath" : "/Users/me/Library/Developer/CoreSimulator/Devices/0A1B2C3D-0000-4000-8000-000000000002/data",
        "dataPathSize" : 18337792,
        "logPath" : "/Users/me/Library/Logs/CoreSimulator/0A1B2C3D-0000-4000-8000-000000000002",
        "udid" : "0A1B2C3D-0000-4000-8000-000000000002",
        "isAvailable" : true,
        "deviceTypeIdentifier" : "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro",
        "state" : "Shutdown",
        "name" : "iPhone 17 Pro"
      },
      {
        "udid" : "0A1B2C3D-0000-4000-8000-000000000001",
        "isAvailable" : true,
        "deviceTypeIdentifier" : "com.apple.CoreSimulator.SimDeviceType.iPad-Pro-11-inch-M4",
        "state" : "Booted",
        "name" : "iPad Pro 11-inch (M4)",
                     "dataPath" : null
}
    ],
    "com.apple.CoreSimulator.SimRuntime.watchOS-26-1" : [ ],
    "com.apple.CoreSimulator.SimRuntime.iOS-27-2" : [
      {
        "udid" : "0A1B2C3D-0000-4000-8000-000000000003",
        "state" : "Booted",
        "name" : "Harbor iPhone 1"
      }
    ]
    }
    })json";

// The listing gives iPhone 17 Pro first, but the result runs Harbor, iPad, iPhone across all
// runtime groups. The empty watchOS group adds nothing.
TEST(Simctl, ParseDeviceListReadsTheNamedKeysAndSortsByName) {
    const auto devices = Simctl::parseDeviceList(kListing, "testing");
    ASSERT_EQ(devices.size(), 3u);
    // This entry has only a UDID, a state and a name, so it shows what missing optional keys
    // become: no data path and empty type strings. The device set comes from the second argument,
    // not from the JSON.
    EXPECT_EQ(devices[0], (Device{.udid = "0A1B2C3D-0000-4000-8000-000000000003",
                                  .name = "Harbor iPhone 1",
                                  .runtime = "iOS 27.2",
                                  .state = "Booted",
                                  .deviceSet = "testing",
                                  .dataPath = std::nullopt,
                                  .deviceType = "",
                                  .runtimeID = "com.apple.CoreSimulator.SimRuntime.iOS-27-2",
                                  .deviceTypeID = ""}));
    EXPECT_EQ(devices[1].name, "iPad Pro 11-inch (M4)");
    EXPECT_EQ(devices[1].dataPath, std::nullopt);  // null counts as absent
    EXPECT_EQ(devices[1].deviceType, "iPad-Pro-11-inch-M4");
    EXPECT_EQ(devices[2].name, "iPhone 17 Pro");
    EXPECT_EQ(devices[2].runtime, "iOS 26.1");
    // The short type is the identifier without its common prefix; the full identifier is kept
    // beside it in deviceTypeID.
    EXPECT_EQ(devices[2].deviceType, "iPhone-17-Pro");
    EXPECT_EQ(devices[2].deviceTypeID, "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro");
    EXPECT_EQ(devices[2].dataPath,
              "/Users/me/Library/Developer/CoreSimulator/Devices/"
              "0A1B2C3D-0000-4000-8000-000000000002/data");
}

// The sort by name must be stable: B stays ahead of A because it was read first, even though A is
// the smaller UDID. "Earlier" still moves from last place to first.
TEST(Simctl, ParseDeviceListKeepsReadingOrderForEqualNames) {
    const auto devices = Simctl::parseDeviceList(
        R"({"devices": {"r": [{"udid": "B", "name": "Same", "state": "Shutdown"},
                              {"udid": "A", "name": "Same", "state": "Shutdown"},
                              {"udid": "C", "name": "Earlier", "state": "Shutdown"}]}})",
        "default");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].udid, "C");
    EXPECT_EQ(devices[1].udid, "B");
    EXPECT_EQ(devices[2].udid, "A");
}

// One bad entry empties the whole result, even when a sound device was read before it, as in the
// first text. Callers therefore can't tell an unreadable listing from one without devices by the
// returned list alone.
TEST(Simctl, ParseDeviceListRejectsTheWholeSetOnAnyMismatch) {
    // The texts go from a faulty field, through containers of the wrong kind, to text that is no
    // JSON. An optional key may be missing or null, but a value of the wrong type, such as
    // dataPath 3, is refused like a missing required key.
    const char* const unreadable[] = {
        R"({"devices": {"r": [{"udid": "A", "name": "A", "state": "Booted"},
                              {"udid": "B", "name": "B"}]}})",                 // no state
        R"({"devices": {"r": [{"udid": "A", "name": "A", "state": null}]}})",  // null required
        R"({"devices": {"r": [{"udid": 7, "name": "A", "state": "Booted"}]}})",
        R"({"devices": {"r": [{"udid": "A", "name": "A", "state": "Booted", "dataPath": 3}]}})",
        R"({"devices": {"r": {"udid": "A", "name": "A", "state": "Booted"}}})",
        R"({"devices": {"r": ["A"]}})",
        R"({"devices": []})",
        R"({"runtimes": []})",
        R"([])",
        "not json",
        "",
    };
    for (const char* text : unreadable)
        EXPECT_TRUE(Simctl::parseDeviceList(text, "default").empty()) << text;
}

// Each line holds a process id and a command line, and the UDID is taken from the folder that
// contains data/var/run/launchd_bootstrap. The result maps UDID to process id. Lines that don't
// fit are skipped one at a time and don't spoil the others.
TEST(Simctl, ParseLaunchdSim) {
    const std::string pgrep =
        "812 "
        "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/Resources/bin/"
        "launchd_sim "
        "/Users/me/Library/Developer/CoreSimulator/Devices/"
        "5A1B2C3D-1111-4222-8333-944445555666/data/var/"
        "run/launchd_bootstrap.plist\n"
        "\n"
        "913 launchd_sim "
        "/Users/me/Library/Developer/XCTestDevices/6A1B2C3D-1111-4222-8333-944445555666/"
        "data/var/run/launchd_bootstrap.plist\n"
        // a lower-case udid is not CoreSimulator's and is not matched
        "914 launchd_sim "
        "/x/7a1b2c3d-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap.plist\n"
        // not a process id
        "x15 launchd_sim "
        "/x/8A1B2C3D-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap.plist\n"
        "0 launchd_sim "
        "/x/8A1B2C3D-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap.plist\n"
        "-16 launchd_sim "
        "/x/8A1B2C3D-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap.plist\n"
        "99999999999 launchd_sim "
        "/x/8A1B2C3D-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap\n"
        // no bootstrap path
        "917 grep launchd_bootstrap\n"
        // the first path that names a bootstrap file counts, whatever comes before it
        "1100 launchd_sim /a/9A1B2C3D-1111-4222-8333-944445555666/data/var/run/x "
        "//AA1B2C3D-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap.plist\n"
        // a group one digit too long is no UDID
        "1101 launchd_sim /BA1B2C3D-1111-4222-8333-9444455556667/data/var/run/launchd_bootstrap\n"
        // a later line for the same simulator wins
        "1020 launchd_sim "
        "/y/6A1B2C3D-1111-4222-8333-944445555666/data/var/run/launchd_bootstrap.plist";
    EXPECT_EQ(Simctl::parseLaunchdSim(pgrep), (std::map<std::string, int32_t>{
                                                  {"5A1B2C3D-1111-4222-8333-944445555666", 812},
                                                  {"6A1B2C3D-1111-4222-8333-944445555666", 1020},
                                                  {"AA1B2C3D-1111-4222-8333-944445555666", 1100},
                                              }));
    EXPECT_TRUE(Simctl::parseLaunchdSim("").empty());
}

// A service counts as disabled when the word after the arrow is exactly "disabled" or "true"; the
// match is case-sensitive. Quotes around the name are optional and surrounding blanks are ignored.
// An empty name, a second arrow or a line without an arrow, such as the header, yields nothing.
TEST(Simctl, ParseDisabled) {
    const std::pair<const char*, std::set<std::string>> cases[] = {
        {"\t\"com.apple.Foo\" => disabled", {"com.apple.Foo"}},
        {"\t\"com.apple.Foo\" => enabled", {}},
        {"\t\"com.apple.Foo\" => true", {"com.apple.Foo"}},
        {"\t\"com.apple.Foo\" => false", {}},
        {"com.apple.Bare=>disabled  ", {"com.apple.Bare"}},
        {"\t\"\" => disabled", {}},
        {"\"a\" => disabled => disabled", {}},
        {"disabled services = {", {}},
        {"\"com.apple.Foo\" => Disabled", {}},
        {"disabled services = {\n"
         "\t\"com.apple.searchd\" => disabled\n"
         "\t\"com.apple.SpringBoard\" => enabled\n"
         "\t\"com.apple.apsd\" => disabled\n"
         "}\n\n",
         {"com.apple.searchd", "com.apple.apsd"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Simctl::parseDisabled(text), expected) << text;
}

TEST(SimctlListApps, KeepsOnlyTheUsersAppsSorted) {
    // This is the old property list syntax, not JSON, so nested lists, nested dictionaries and
    // escaped quotes must be read through to reach the next app. The user apps have no
    // CFBundleIdentifier here, so their identifiers must come from the outer keys.
    const auto output = R"({
    "com.apple.Bridge" =     {
        ApplicationType = System;
        Bundle = "file:///Library/Developer/CoreSimulator/Bridge.app/";
        CFBundleIdentifier = "com.apple.Bridge";
        SBAppTags =         (
        );
    };
    "dev.example.zeta" =     {
        ApplicationType = User;
        CFBundleDisplayName = "Zeta \"Z\"";
        GroupContainers =         {
            "group.dev.example" = "file:///tmp/group/";
        };
    };
    "dev.example.alpha" =     {
        ApplicationType = User;
    };
})";
    // The system app is dropped, and alpha comes before zeta although the text has them the other
    // way round.
    EXPECT_EQ(Simctl::parseUserApps(output),
              (std::vector<std::string>{"dev.example.alpha", "dev.example.zeta"}));
    // Text that can't be parsed gives an empty list rather than an exception.
    EXPECT_TRUE(Simctl::parseUserApps("{ broken").empty());
}

}  // namespace
}  // namespace kettle
