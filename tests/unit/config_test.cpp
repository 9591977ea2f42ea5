/*
 * Checks how a Config is read from JSON text, migrated, saved and turned into a list of service
 * labels. Most cases go through loadText, which writes a text to a temporary home and loads it
 * back; the ConfigRead tests call Config::read instead, since it also reports the problem and
 * whether the file may be rewritten. Expected values start from a default Config, so a bad file
 * shows up as equality with Config(). The label test sets fields directly and touches no file.
 */
#include "settings/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/atomic_file.h"
#include "base/json_file.h"
#include "golden.h"
#include "settings/service_category.h"
#include "temp_home.h"

namespace kettle {
namespace {

using Labels = std::vector<std::string>;

// The temporary home lives only for this call. That is enough because load returns the Config by
// value, after the file has been read.
Config loadText(const std::string& text) {
    testing::TempHome home;
    const auto file = home.path() / "config.json";
    testing::writeText(file, text);
    return Config::load(file);
}

TEST(ConfigLoad, MissingFileAndEmptyObjectGiveDefaults) {
    testing::TempHome home;
    EXPECT_EQ(Config::load(home.path() / "absent.json"), Config());
    EXPECT_EQ(loadText("{}"), Config());
}

// The second half goes through a link to the FIFO, so the kind of file has to be judged after
// following the link. A plain blocking open of a FIFO with no writer would wait forever and hang
// the test.
TEST(ConfigLoad, ALinkedFileIsReadAndAFifoIsNotWaitedOn) {
    testing::TempHome home;
    const auto dotfile = home.path() / "dotfiles-config.json";
    testing::writeText(dotfile, R"({"queueCap": 3})");
    std::filesystem::create_symlink(dotfile, home.path() / "linked.json");
    EXPECT_EQ(Config::load(home.path() / "linked.json").queueCap, 3);

    ASSERT_EQ(::mkfifo((home.path() / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink(home.path() / "fifo.json", home.path() / "to-fifo.json");
    EXPECT_EQ(Config::load(home.path() / "to-fifo.json"), Config());
}

// Several texts pair the bad value with a valid niceLevel of 3. The result must still equal
// Config(), so the good key is dropped along with the bad one instead of leaving a half-read file.
TEST(ConfigLoad, AnyBadValueResetsTheWholeFile) {
    for (const char* text :
         {R"({"priorityMode": "fast", "niceLevel": 3})", R"({"queueCap": 8.5, "niceLevel": 3})",
          R"({"slimEnabled": 1, "niceLevel": 3})", R"({"keepLabels": ["a", 2], "niceLevel": 3})",
          R"({"niceLevel": 3000000000})", R"({"pollSeconds": "5"})", R"([1, 2])", "not json", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loadText(text), Config());
    }
}

TEST(ConfigRead, AFileThatDoesNotDecodeIsNamedWithItsFaultAndNotRewritable) {
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {R"({"buildSlots": 3, "pollSeconds": "2"})", "pollSeconds must be a number"},
        {"{\"buildSlots\": 3,\n \"queueCap\": 4,\n}", "not valid JSON at line 3, column 1"},
        {R"({"slimEnabled": 1})", "slimEnabled must be true or false"},
        {R"({"queueCap": 8.5})", "queueCap must be a whole number"},
        {R"({"niceLevel": 3000000000})",
         "niceLevel must be a whole number from -2147483648 to 2147483647"},
        {R"({"keepLabels": ["a", 2]})", "keepLabels must be a list of texts"},
        {R"({"priorityMode": "fast"})", R"(priorityMode must be "off", "nice" or "background")"},
        {R"({"slimEnabled": 1, "queueCap": 8.5})", "slimEnabled must be true or false"},
        {"[1, 2]", "must hold one JSON object"},
        {"", "not valid JSON at line 1, column 1"},
    };
    testing::TempHome home;
    const auto file = home.path() / "config.json";
    for (const auto& example : cases) {
        SCOPED_TRACE(example.text);
        testing::writeText(file, example.text);
        const auto reading = Config::read(file);
        EXPECT_EQ(reading.config, Config());
        // A save at this point would replace the owner's text with defaults, so a file that failed
        // to decode must refuse a rewrite.
        EXPECT_FALSE(reading.mayRewrite());
        EXPECT_EQ(reading.problem,
                  file.string() + ": " + example.fault + "; using the defaults until it is fixed");
    }
}

// A missing file is no problem and leaves the message empty, since writing there destroys nothing.
// A path that exists but cannot be read as a regular file is treated differently from an absent
// one.
TEST(ConfigRead, MissingAndDecodedFilesMayBeRewrittenButAFifoMayNot) {
    testing::TempHome home;
    const auto missing = Config::read(home.path() / "absent.json");
    EXPECT_TRUE(missing.mayRewrite());
    EXPECT_EQ(missing.problem, "");

    testing::writeText(home.path() / "config.json", R"({"queueCap": 3})");
    const auto decoded = Config::read(home.path() / "config.json");
    EXPECT_TRUE(decoded.mayRewrite());
    EXPECT_EQ(decoded.config.queueCap, 3);
    EXPECT_EQ(decoded.problem, "");

    ASSERT_EQ(::mkfifo((home.path() / "fifo.json").c_str(), 0600), 0);
    EXPECT_FALSE(Config::read(home.path() / "fifo.json").mayRewrite());
    // The target gone.json is not created, so following the link finds nothing. The link itself
    // exists, though, and must not be mistaken for a missing file.
    std::filesystem::create_symlink(home.path() / "gone.json", home.path() / "dangling.json");
    EXPECT_FALSE(Config::read(home.path() / "dangling.json").mayRewrite());
}

// The whole Config is compared, so keys the text does not mention must stay at their defaults too.
// 3.0 passes as the whole number 3, while 8.5 is refused in the tests above; a null counts as an
// absent key, and an unknown key is ignored.
TEST(ConfigLoad, PresentKeysWinAndNullsKeepDefaults) {
    auto config = loadText(
        R"({"pollSeconds": 2, "queueCap": 3.0, "priorityMode": "background", "niceLevel": null,
            "excludedUDIDs": ["A"], "unknownKey": true})");
    Config expected;
    expected.pollSeconds = 2.0;
    expected.queueCap = 3;
    expected.priorityMode = PriorityMode::background;
    expected.excludedUDIDs = {"A"};
    EXPECT_EQ(config, expected);
}

// The old defaults 2048 and 8192 become 5120 and 16384. Their neighbours 2049 and 8191 stay as
// written, so the match is on the exact value and not on a range; 0 and -1 pass through unchanged
// as well.
TEST(ConfigLoad, LimitMigrationTouchesOnlyTheOldDefaults) {
    struct Case {
        int64_t perSim, total, expectedPerSim, expectedTotal;
    };
    for (const auto& c :
         {Case{2048, 8192, 5120, 16384}, Case{2049, 8191, 2049, 8191}, Case{0, -1, 0, -1}}) {
        auto config = loadText(nlohmann::json{
            {"perSimMemoryLimitMB", c.perSim},
            {"totalMemoryLimitMB",
             c.total}}.dump());
        EXPECT_EQ(config.perSimMemoryLimitMB, c.expectedPerSim);
        EXPECT_EQ(config.totalMemoryLimitMB, c.expectedTotal);
    }
}

// The expected list is the file's own choice in its own order, followed by the default categories
// not yet seen, in default order. With widgets and siri chosen and no seenCategories key,
// photolibrary, store, web and maps are appended.
TEST(ConfigLoad, CategoryMigration) {
    const auto allIDs = ServiceCategory::allIDs();
    struct Case {
        std::string text;
        Labels expected;
    };
    const std::vector<Case> cases{
        // Written before seenCategories existed: the defaults outside the legacy set switch on.
        {R"({"slimCategories": ["widgets", "siri"]})",
         {"widgets", "siri", "photolibrary", "store", "web", "maps"}},
        {R"({"slimCategories": []})", {"photolibrary", "store", "web", "maps"}},
        // Everything seen: an empty choice stays empty.
        {nlohmann::json{{"slimCategories", Labels{}}, {"seenCategories", allIDs}}.dump(), {}},
        // Nothing seen: every default switches on, testing categories never.
        {R"({"slimCategories": [], "seenCategories": []})", ServiceCategory::defaultIDs()},
        {R"({"slimCategories": ["push", "bogus"], "seenCategories": ["widgets"]})",
         [] {
             // The file's choice comes first and keeps even the unknown id. widgets is skipped
             // below because the file lists it as seen without choosing it, which means it was
             // switched off on purpose.
             Labels ids{"push", "bogus"};
             for (auto& id : ServiceCategory::defaultIDs())
                 if (id != "widgets") ids.push_back(id);
             return ids;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto config = loadText(c.text);
        EXPECT_EQ(config.slimCategories, c.expected);
        // After a load every category counts as seen, whatever the file said. Once that is saved,
        // a category the owner then switches off is not switched on again by the next load.
        EXPECT_EQ(config.seenCategories, allIDs);
    }
}

TEST(ConfigSave, WritesAllKeysSortedAndRoundTrips) {
    testing::TempHome home;
    Config config;
    config.keepLabels = {"com.apple.x"};
    config.extraDeviceSets = {"testing", "/tmp/set"};
    // save returns an error, so false means success.
    ASSERT_FALSE(config.save(home.support() / "config.json"));
    // Every key, its default and its form, as the owner wrote them down:
    // tests/golden/config.json.
    EXPECT_TRUE(testing::matchesGolden("config.json",
                                       readFile(home.support() / "config.json").value_or("")));
    EXPECT_EQ(Config::load(home.support() / "config.json"), config);
}

// Slimming and audio suppression contribute labels independently. keepLabels takes labels out of
// the slimming part but not out of the audio part.
TEST(ConfigLabels, LabelsToDisable) {
    Config config;
    config.slimCategories = {};
    EXPECT_TRUE(config.labelsToDisable().empty());

    // With slimming off, the two audio labels are all that remains.
    config.slimEnabled = false;
    config.suppressAudio = true;
    EXPECT_EQ(config.labelsToDisable(),
              (Labels{"com.apple.audio.systemsoundserver-simd", "com.apple.corespeechd"}));

    config.slimEnabled = true;
    config.slimCategories = {"siri", "unknown"};
    config.keepLabels = {"com.apple.corespeechd", "com.apple.voiced"};
    const auto labels = config.labelsToDisable();
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
    // Built the way the result should be: the siri labels without the kept ones, then the audio
    // labels unfiltered. The category "unknown" is left out here because it must add nothing.
    // Sorting has to come before std::unique, which removes only adjacent duplicates.
    auto expected = ServiceCategory::labelsFor(
        {"siri"}, std::set<std::string>(config.keepLabels.begin(), config.keepLabels.end()));
    for (const auto& label : ServiceCategory::audio().labels) expected.push_back(label);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(labels, expected);  // the kept corespeechd comes back as an audio label
    EXPECT_NE(std::find(labels.begin(), labels.end(), "com.apple.corespeechd"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "com.apple.voiced"), labels.end());
}

}  // namespace
}  // namespace kettle
