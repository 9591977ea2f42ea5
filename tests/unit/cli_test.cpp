#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "command_arguments.h"
#include "command_options.h"
#include "commands.h"
#include "daemon_path.h"
#include "golden.h"
#include "temp_home.h"
#include "usage.h"

namespace kettle::cli {
namespace {

TEST(CommandArguments, WordsOptionsAndTheirValues) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> set;
        std::optional<std::string> first;  ///< the first word not beginning with "--"
    };
    for (const auto& c : std::vector<Case>{
             {{"UDID"}, std::nullopt, "UDID"},
             {{"UDID", "--set"}, std::nullopt, "UDID"},
             {{"UDID", "--set", "testing"}, "testing", "UDID"},
             {{"--set", "/a b", "--set", "testing"}, "/a b", "/a b"},
             {{"UDID", "--SET", "testing"}, std::nullopt, "UDID"},
             // An option's value counts as a word: "--minutes 15 ID" reads "15" first.
             {{"--minutes", "15", "req_1"}, std::nullopt, "15"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const CommandArguments arguments(c.words, {{"--restore"}, {"--set"}});
        EXPECT_EQ(arguments.value("--set"), c.set);
        EXPECT_EQ(arguments.positional(0), c.first);
        EXPECT_EQ(arguments.word(0), c.words.front());
    }
    const CommandArguments lists({"--device", "iphone,ipad", "--minutes", "x"},
                                 {{}, {"--device", "--minutes"}});
    EXPECT_EQ(lists.list("--device", "iphone"), (std::vector<std::string>{"iphone", "ipad"}));
    EXPECT_EQ(lists.list("--other", "iphone"), std::vector<std::string>{"iphone"});
    EXPECT_EQ(lists.number("--minutes"), std::nullopt);
    EXPECT_TRUE(lists.flag("--device"));
    EXPECT_FALSE(lists.flag("--keep-apps"));
    EXPECT_EQ(lists.word(4), std::nullopt);
}

// The usage text is the owner's, in tests/golden/usage.txt with {support} for the support
// folder, whose paths it ends with.
TEST(Usage, TextIsExact) {
    testing::TempHome home;
    EXPECT_TRUE(testing::matchesGolden(
        "usage.txt", testing::replacedAll(usageText(), home.support().string(), "{support}")));
}

TEST(Usage, EveryCommandLineOfTheUsageTextBelongsToACommandOfTheTable) {
    testing::TempHome home;
    const auto text = usageText();
    std::string covered;
    for (const auto word : commandWords()) {
        const auto lines = usageLinesOf(word);
        // Every command has lines of its own, except the version and help words, whose lines
        // are all in their extra help.
        if (word != "help" && word != "version" && word != "--version" && word != "doctor") {
            EXPECT_FALSE(lines.empty()) << word;
        }
        EXPECT_TRUE(commandHelp(word).starts_with(lines)) << word;
        if (word != "uninstall") covered += lines;  // shares its line with install
    }
    // Together the commands' lines are the usage text's command lines, each exactly once.
    const auto from = text.find("  kettled run");
    const auto to = text.find("\n\nconfig: ");
    const std::string commandLines = text.substr(from, to + 1 - from);
    auto byLine = [](const std::string& all) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < all.size()) {
            const auto end = all.find('\n', start);
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(byLine(covered), byLine(commandLines));
    EXPECT_EQ(usageLinesOf("uninstall"), usageLinesOf("install"));
    EXPECT_EQ(usageLinesOf("nope"), "");
    EXPECT_EQ(commandHelp("nope"), "");
}

TEST(CommandOptions, UnknownOptionIsTheFirstWordNoTableKnows) {
    const CommandOptions known{{"--keep-apps"}, {"--minutes", "--set"}};
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> unknown;
    };
    for (const auto& c : std::vector<Case>{
             {{}, std::nullopt},
             {{"UDID", "--keep-apps", "--set", "testing"}, std::nullopt},
             {{"--minutes", "-5"}, std::nullopt},  // a value, even one that starts with "-"
             {{"--remvoe"}, "--remvoe"},
             {{"UDID", "-x", "--bogus"}, "-x"},
             {{"--minutes"}, std::nullopt},
             {{"-"}, std::nullopt},  // a lone dash is a word, not an option
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(unknownOption(c.words, known), c.unknown);
    }
}

TEST(DaemonPath, KeepsHomebrewsLinksIntoAVersionedKeg) {
    testing::TempHome home;
    namespace fs = std::filesystem;
    const auto brew = home.path() / "homebrew";
    const auto keg = brew / "Cellar" / "kettle" / "0.2.0";
    testing::writeText(keg / "bin" / "kettled", "");
    testing::writeText(brew / "Cellar" / "kettled", "");
    testing::writeText(home.path() / "elsewhere" / "kettled", "");
    fs::create_directories(brew / "bin");
    fs::create_directories(brew / "opt");
    fs::create_symlink("../Cellar/kettle/0.2.0/bin/kettled", brew / "bin" / "kettled");
    fs::create_symlink("../Cellar/kettle/0.2.0", brew / "opt" / "kettle");
    fs::create_symlink("../Cellar/kettled", brew / "bin" / "unversioned");
    fs::create_symlink(home.path() / "elsewhere" / "kettled", brew / "bin" / "other");
    struct Case {
        fs::path started;
        fs::path expected;
    };
    for (const auto& c : std::vector<Case>{
             {brew / "bin" / "kettled", brew / "bin" / "kettled"},
             {brew / "bin" / ".." / "bin" / "kettled", brew / "bin" / "kettled"},
             {brew / "opt" / "kettle" / "bin" / "kettled",
              brew / "opt" / "kettle" / "bin" / "kettled"},
             // Started from the keg itself, or through a link to anything but a versioned keg:
             // resolved as always.
             {keg / "bin" / "kettled", keg / "bin" / "kettled"},
             {brew / "bin" / "unversioned", brew / "Cellar" / "kettled"},
             {brew / "bin" / "other", home.path() / "elsewhere" / "kettled"},
         }) {
        SCOPED_TRACE(c.started);
        EXPECT_EQ(daemonPath(c.started.string()), c.expected);
    }
}

TEST(DaemonPath, ResolvesRelativePathsAndLinks) {
    testing::TempHome home;
    const auto real = home.path() / "bin" / "kettled";
    testing::writeText(real, "");
    std::filesystem::create_symlink(real, home.path() / "link");
    EXPECT_EQ(daemonPath((home.path() / "link").string()), real);
    EXPECT_EQ(daemonPath((home.path() / "bin" / ".." / "bin" / "kettled").string()), real);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    EXPECT_EQ(daemonPath("bin/kettled"), real);
    // A bare name was found through PATH: the running executable is the answer, not ./kettled.
    testing::writeText(home.path() / "kettled", "");
    EXPECT_EQ(daemonPath("kettled"), std::filesystem::read_symlink("/proc/self/exe"));
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace kettle::cli
