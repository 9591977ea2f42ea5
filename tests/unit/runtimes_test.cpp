/*
 * Checks how runtime data from outside is turned into typed values: the JSON list of installed
 * runtimes, the property-list index of downloadable ones, and the version strings that decide
 * which runtime is newest or affected by a known issue. Small builders assemble JSON or XML text
 * around the few values a case cares about, and the parsers are then called on that text directly.
 * Bad input is expected to come back as an empty list or no value. Apart from the fixture file and
 * one environment variable, which is put back afterwards, the tests share no state.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "runtime_index_fixture.h"
#include "runtimes/known_issue.h"
#include "runtimes/runtimes.h"
#include "runtimes/version_order.h"
#include "tests_directory.h"

namespace kettle {
namespace {

using testing::binaryFrom;
using testing::fixtureIndex;

// Builds one JSON entry with just the four required keys. `extra` is pasted in raw after the last
// value, so it must start with a comma. Dots become dashes in the identifier and build: "26.5"
// gives an identifier ending in iOS-26-5 and the build B26-5.
std::string runtimeEntry(const std::string& version, const std::string& extra = "") {
    std::string dashed = version;
    for (auto& c : dashed) c = c == '.' ? '-' : c;
    return R"({"identifier": "com.apple.CoreSimulator.SimRuntime.iOS-)" + dashed +
           R"(", "name": "iOS )" + version + R"(", "version": ")" + version +
           R"(", "buildversion": "B)" + dashed + "\"" + extra + "}";
}

std::vector<std::string> namesOf(const std::vector<InstalledRuntime>& runtimes) {
    std::vector<std::string> names;
    for (const auto& runtime : runtimes) names.push_back(runtime.name);
    return names;
}

// An entry without isAvailable or platform still counts, as the bare 26.1 entry shows; an explicit
// false or another platform drops only that entry. A wrong type, such as "yes" for isAvailable,
// empties the whole answer just as a missing key does. The order is that of the input, not of the
// versions.
TEST(RuntimesParseInstalled, KeepsAvailableIOSRuntimesInOrder) {
    struct Case {
        std::string entries;
        std::vector<std::string> expected;
    };
    const std::string watch =
        R"({"identifier": "w", "name": "watchOS 27.0", "version": "27.0", "buildversion": "W",
            "platform": "watchOS"})";
    for (const auto& c : std::vector<Case>{
             {runtimeEntry("26.5", R"(, "isAvailable": false, "platform": "iOS")"), {}},
             {runtimeEntry("27.2", R"(, "platform": "iOS")") + "," + watch + "," +
                  runtimeEntry("26.1"),
              {"iOS 27.2", "iOS 26.1"}},
             {R"({"identifier": "tv", "name": "tvOS 26.0", "version": "26.0",
                  "buildversion": "T", "platform": "tvOS"},)" +
                  runtimeEntry("26.5", R"(, "isAvailable": true)"),
              {"iOS 26.5"}},
             // One entry missing a required key spoils the whole answer.
             {runtimeEntry("26.5") +
                  R"(, {"identifier": "x", "name": "iOS 27.0", "version": "27.0"})",
              {}},
             {runtimeEntry("26.5", R"(, "isAvailable": "yes")"), {}},
         }) {
        EXPECT_EQ(namesOf(Runtimes::parseInstalled(R"({"runtimes": [)" + c.entries + "]}")),
                  c.expected)
            << c.entries;
    }
    // Text that is not JSON, and JSON without a runtimes key, both give an empty list and no
    // exception.
    EXPECT_TRUE(Runtimes::parseInstalled("").empty());
    EXPECT_TRUE(Runtimes::parseInstalled(R"({"devices": {}})").empty());
}

// The first entry carries keys the parser has no field for, which must not disturb it. The second
// has only the required keys.
TEST(RuntimesParseInstalled, ReadsEveryField) {
    const auto runtimes = Runtimes::parseInstalled(R"({"runtimes": [
        {"bundlePath": "/Library/Developer/CoreSimulator/Volumes/iOS_23F77/iOS 26.5.simruntime",
         "buildversion": "23F77", "platform": "iOS", "identifier":
         "com.apple.CoreSimulator.SimRuntime.iOS-26-5", "version": "26.5", "isInternal": false,
         "isAvailable": true, "name": "iOS 26.5", "supportedArchitectures": ["arm64"],
         "supportedDeviceTypes": [{"bundlePath": "/x", "name": "iPhone 17 Pro", "identifier":
         "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro", "productFamily": "iPhone"}]},
        {"identifier": "r", "name": "iOS 26.1", "version": "26.1", "buildversion": "23B86"}]})");
    ASSERT_EQ(runtimes.size(), 2u);
    EXPECT_EQ(runtimes[0],
              (InstalledRuntime{"com.apple.CoreSimulator.SimRuntime.iOS-26-5",
                                "iOS 26.5",
                                "26.5",
                                "23F77",
                                {{"com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro",
                                  "iPhone 17 Pro", "iPhone"}}}));
    EXPECT_TRUE(runtimes[1].supportedDeviceTypes.empty());
    // The build is read from "buildversion" but written as "build", so the output cannot be fed
    // back to parseInstalled. The keys come out sorted because nlohmann::json keeps objects in an
    // ordered map.
    EXPECT_EQ(nlohmann::json(runtimes[1]).dump(),
              R"({"build":"23B86","identifier":"r","name":"iOS 26.1","supportedDeviceTypes":[],)"
              R"("version":"26.1"})");
}

TEST(KnownIssue, VersionsAndWhatIsAffected) {
    // The major version is the first run of digits, wherever it starts: "iOS-26-5" gives 26.
    // Twenty nines do not fit in 64 bits, and that gives no value instead of a wrapped number.
    EXPECT_EQ(KnownIssue::majorVersion("iOS 27.2"), 27);
    EXPECT_EQ(KnownIssue::majorVersion("com.apple.CoreSimulator.SimRuntime.iOS-26-5"), 26);
    EXPECT_EQ(KnownIssue::majorVersion("iOS"), std::nullopt);
    EXPECT_EQ(KnownIssue::majorVersion("99999999999999999999"), std::nullopt);

    // A runtime is affected from major version 27 upwards, so 28.1 counts too. The platform name
    // must match exactly, including its case.
    for (const auto& [name, affected] :
         std::vector<std::pair<std::string, bool>>{{"iOS 27.0", true},
                                                   {"iOS 28.1", true},
                                                   {"iOS 26.5", false},
                                                   {"watchOS 27.0", false},
                                                   {"ios 27.0", false},
                                                   {"iOS", false}}) {
        EXPECT_EQ(KnownIssue::runtimeAffected(name), affected) << name;
    }
    // The host check compares whole components, not a text prefix: 27.2.1 belongs to 27.2, while
    // 27.20 is a different minor version and 27 alone has none to match.
    for (const auto& [version, affected] :
         std::vector<std::pair<std::string, bool>>{{"27.2", true},
                                                   {"27.2.1", true},
                                                   {"27.1", false},
                                                   {"27.3", false},
                                                   {"26.2", false},
                                                   {"27", false},
                                                   {"27.20", false},
                                                   {"", false}}) {
        EXPECT_EQ(KnownIssue::hostAffected(version), affected) << version;
    }
    // Shown by the menu bar app as it stands; the apostrophe is U+2019.
    EXPECT_EQ(KnownIssue::title, "iOS 27 simulators use far more memory on this Mac");
    // The apostrophe is spelled as its three UTF-8 bytes. A hex escape swallows every hex digit
    // that follows it, so the space after \x99 is what ends it; a letter from a to f placed there
    // would change the character.
    EXPECT_EQ(KnownIssue::reason,
              "macOS 27.2 has a bug that gives every process in an iOS 27 simulator its own copy "
              "of the system libraries\xe2\x80\x99 data, 50 to 90 MB each, instead of one shared "
              "copy. A slimmed iOS 27.2 iPhone needs about 2.4 GB where the same iPhone on iOS "
              "26.5 needs about 0.85 GB. Apple is tracking it as FB25870208; no macOS update "
              "fixes it yet.");
}

// Only major version 26 is a candidate, so 27.0, 2.6 and 260.1 are passed over however they
// compare. Among the rest components compare as numbers: 26.10 beats 26.9 because 10 is greater
// than 9, though as text it would sort first.
TEST(Newest26, NumericOrderEarlierWinsTies) {
    const auto runtime = [](const std::string& version, const std::string& id) {
        return InstalledRuntime{id, "iOS " + version, version, "B", {}};
    };
    EXPECT_EQ(
        newest26({runtime("26.4", "a"), runtime("26.10", "b"), runtime("26.9", "c")})->identifier,
        "b");
    EXPECT_EQ(newest26({runtime("27.0", "a"), runtime("26", "b"), runtime("2.6", "c")})->identifier,
              "b");
    EXPECT_EQ(newest26({runtime("26.5", "a"), runtime("26.5", "b")})->identifier, "a");
    EXPECT_EQ(newest26({runtime("27.2", "a"), runtime("260.1", "b")}), std::nullopt);
    EXPECT_EQ(newest26({}), std::nullopt);

    // Only the sign of the result matters. A leading zero changes nothing, so 09 equals 9, and a
    // version with a further component is greater than its own prefix.
    EXPECT_LT(compareVersions("26.9", "26.10"), 0);
    EXPECT_EQ(compareVersions("26.09", "26.9"), 0);
    EXPECT_GT(compareVersions("26.5.1", "26.5"), 0);
}

/// One entry of a downloadable-runtime index in XML.
std::string indexEntry(const std::string& name, const std::string& version,
                       const std::string& build, const std::vector<std::string>& architectures,
                       const std::string& fileSize = "<integer>1000</integer>",
                       const std::string& platform = "com.apple.platform.iphoneos") {
    // The values go into the XML unescaped, so they must not contain characters such as & or <.
    std::string entry =
        "<dict><key>name</key><string>" + name + "</string><key>platform</key><string>" + platform +
        "</string><key>simulatorVersion</key><dict><key>version</key><string>" + version +
        "</string><key>buildUpdate</key><string>" + build + "</string></dict>";
    // The size is passed as a whole XML element so that a case can give it the wrong type; an
    // empty string leaves the key out.
    if (!fileSize.empty()) entry += "<key>fileSize</key>" + fileSize;
    // No architectures means no key at all, not an empty array. Such an entry is still a candidate
    // for latestRelease.
    if (!architectures.empty()) {
        entry += "<key>architectures</key><array>";
        for (const auto& architecture : architectures)
            entry += "<string>" + architecture + "</string>";
        entry += "</array>";
    }
    return entry + "</dict>";
}

// Wraps the entries in a complete property list, with a second top-level key beside the downloads
// that the reader has to pass over.
std::string index(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>downloadables</key><array>" +
           entries + "</array><key>refreshInterval</key><integer>86400</integer></dict></plist>";
}

TEST(RuntimesLatestRelease, PicksTheNewestReleaseFromXMLOrBinary) {
    struct Case {
        std::string label;
        std::string entries;
        std::optional<DownloadableRuntime> expected;
    };
    // The suffix is part of the name in the index but not of the expected results: "iOS 26.10
    // Simulator Runtime" must come back as "iOS 26.10".
    const auto name = [](const std::string& version) {
        return "iOS " + version + " Simulator Runtime";
    };
    // The sizes show which entry won where version and build are the same: in the arm64-only case
    // both are 26.4 with build U, and 7 instead of 9 proves the twin was taken. The preference
    // holds only within one build, so an arm64-only 26.3 does not displace a universal 26.4. A
    // missing size is reported as 0, and an entry whose size is a string does not spoil the
    // others.
    for (const auto& c : std::vector<Case>{
             {"numeric order, earlier wins ties",
              indexEntry(name("26.9"), "26.9", "A", {}) +
                  indexEntry(name("26.10"), "26.10", "B", {}) +
                  indexEntry("iOS 26.10 again", "26.10", "C", {}) +
                  indexEntry(name("27.0"), "27.0", "D", {}),
              DownloadableRuntime{"iOS 26.10", "26.10", "B", 1000}},
             {"only betas and release candidates",
              indexEntry("iOS 26.7 beta 2 Simulator Runtime", "26.7", "A", {}) +
                  indexEntry("iOS 26.7 Release Candidate Simulator Runtime", "26.7", "B", {}),
              std::nullopt},
             {"arm64-only preferred to universal of one build",
              indexEntry(name("26.4"), "26.4", "U", {"arm64", "x86_64"}, "<integer>9</integer>") +
                  indexEntry(name("26.4"), "26.4", "U", {"arm64"}, "<integer>7</integer>"),
              DownloadableRuntime{"iOS 26.4", "26.4", "U", 7}},
             {"universal kept when no arm64-only of its build",
              indexEntry(name("26.4"), "26.4", "U", {"arm64", "x86_64"}, "<integer>9</integer>") +
                  indexEntry(name("26.3"), "26.3", "V", {"arm64"}),
              DownloadableRuntime{"iOS 26.4", "26.4", "U", 9}},
             {"other platforms and a missing or odd size",
              indexEntry("watchOS 26.9 Simulator Runtime", "26.9", "W", {}, "",
                         "com.apple.platform.watchos") +
                  indexEntry(name("26.2"), "26.2", "X", {}, "") +
                  indexEntry(name("26.1"), "26.1", "Y", {}, "<string>big</string>"),
              DownloadableRuntime{"iOS 26.2", "26.2", "X", 0}},
             {"exactly 26, not 260",
              indexEntry(name("26"), "26", "Z", {}) + indexEntry(name("260.1"), "260.1", "Q", {}),
              DownloadableRuntime{"iOS 26", "26", "Z", 1000}},
         }) {
        // The same index is read as XML and again in binary form, and both must give the same
        // answer.
        EXPECT_EQ(Runtimes::latestRelease(26, index(c.entries)), c.expected) << c.label;
        EXPECT_EQ(Runtimes::latestRelease(26, binaryFrom(index(c.entries))), c.expected)
            << c.label << " (binary)";
    }
}

TEST(RuntimesLatestRelease, ArmOnlyTwinsCountAcrossALargeIndex) {
    // Thousands of universal downloads, then the arm64-only twins of every other build at the
    // far end. The newest version has a twin: that twin wins, though its universal download of
    // the same version comes first.
    constexpr int kNewest = 4000;
    // The two groups are collected apart so that each twin ends up thousands of entries away from
    // its universal download; a lookup that only compared neighbours would miss it.
    std::string universal;
    std::string arm64Only;
    for (int minor = 0; minor <= kNewest; ++minor) {
        const auto version = "26." + std::to_string(minor);
        const auto build = "B" + std::to_string(minor);
        universal += indexEntry("iOS " + version, version, build, {"arm64", "x86_64"},
                                "<integer>9</integer>");
        // Even minors get a twin, 2001 of them from 0 to 4000. kNewest must stay even, or the
        // newest version would have no twin and the first expectation below would no longer hold.
        if (minor % 2 == 0) {
            arm64Only +=
                indexEntry("iOS " + version, version, build, {"arm64"}, "<integer>7</integer>");
        }
    }
    const auto version = "26." + std::to_string(kNewest);
    EXPECT_EQ(Runtimes::latestRelease(26, index(universal + arm64Only)),
              (DownloadableRuntime{"iOS " + version, version, "B" + std::to_string(kNewest), 7}));
    // Without the twins every universal download is a candidate.
    EXPECT_EQ(Runtimes::latestRelease(26, index(universal)),
              (DownloadableRuntime{"iOS " + version, version, "B" + std::to_string(kNewest), 9}));
}

// The last case puts a valid release before a stray string: one element of the wrong type rejects
// the whole index, not just itself.
TEST(RuntimesLatestRelease, MalformedIndexesGiveNothing) {
    const auto good = indexEntry("iOS 26.6 Simulator Runtime", "26.6", "23G80", {});
    for (const std::string& data : {
             std::string(),
             std::string("not a property list"),
             std::string(R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)"),
             std::string(R"(<?xml version="1.0"?><plist version="1.0"><dict><key>downloadables)"
                         R"(</key><string>x</string></dict></plist>)"),
             index(good + "<string>not a dictionary</string>"),
         }) {
        EXPECT_EQ(Runtimes::latestRelease(26, data), std::nullopt) << data;
    }
}

TEST(RuntimesLatestRelease, ReadsTheFixtureIndex) {
    const auto file = testing::testsDirectory() / "fixtures" / "runtime-index.plist";
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Both sizes are above 4,294,967,295, so they also show that the file size is not cut to 32
    // bits.
    EXPECT_EQ(Runtimes::latestRelease(26, bytes.str()),
              (DownloadableRuntime{"iOS 26.6", "26.6", "23G80", 8700000000}));
    EXPECT_EQ(Runtimes::latestRelease(27, bytes.str()),
              (DownloadableRuntime{"iOS 27.2", "27.2", "24C101", 9100000000}));
}

TEST(RuntimesCatalogueURL, EnvironmentOverridesTheDefault) {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv calls below.
    const char* saved = std::getenv("KETTLE_RUNTIME_INDEX_URL");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("KETTLE_RUNTIME_INDEX_URL", "http://127.0.0.1:1/i", 1);
    EXPECT_EQ(Runtimes::catalogueURL(), "http://127.0.0.1:1/i");
    // A variable that is set but empty counts as not set.
    setenv("KETTLE_RUNTIME_INDEX_URL", "", 1);
    EXPECT_EQ(Runtimes::catalogueURL(), Runtimes::kDefaultCatalogueURL);
    // The environment belongs to the whole process, so later tests would see the changed address.
    // A variable that was not set before is removed, not left empty.
    if (previous)
        setenv("KETTLE_RUNTIME_INDEX_URL", previous->c_str(), 1);
    else
        unsetenv("KETTLE_RUNTIME_INDEX_URL");
}

}  // namespace
}  // namespace kettle
