/*
 * Runs the built kettled as a child process in a temporary home and checks its exit status and
 * printed text. The dispatch tests cover wrong words, requests for help, unknown options and bad
 * numbers, which exit with 2 and must leave the home as it was, and the help and version commands,
 * which exit with 0. The categories test writes config.json into the support folder and reads the
 * resulting ticks from the listing. Each test creates its home before it runs the program, since
 * the expected paths come from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/atomic_file.h"
#include "programs.h"
#include "settings/service_category.h"
#include "temp_home.h"
#include "text_lines.h"

namespace kettle {
namespace {

using testing::lines;

// The empty list stands for a call with no words at all. "Status" and "Swift" show that case
// matters, and "stat" that a shortened command is not accepted. The usage text goes to stdout, so
// stderr must stay empty.
TEST(KettledDispatch, UsageErrorsExitTwoWithTheUsageText) {
    testing::TempHome home;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{},
                                                                       {"Status"},
                                                                       {"stat"},
                                                                       {"slim"},
                                                                       {"unslim"},
                                                                       {"calibrate"},
                                                                       {"govern"},
                                                                       {"govern", "make"},
                                                                       {"govern", "Swift"}}) {
        const auto result = testing::runKettled(arguments);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.stderrText, "");
        const auto shown = lines(result.stdoutText);
        // Guards the index below: size() is unsigned, so subtracting 3 from a shorter output would
        // wrap round to a huge index.
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown[shown.size() - 3], "");
        EXPECT_EQ(shown[shown.size() - 2], "config: " + (home.support() / "config.json").string());
        EXPECT_EQ(shown.back(), "state:  " + (home.support() / "state.json").string());
    }
}

/// Every path below `root`, so that a test can tell a command changed nothing.
std::vector<std::string> everyPath(const std::filesystem::path& root) {
    // Compares names only: a created or deleted file shows up, a rewritten one does not. Sorting
    // is needed because the iterator visits entries in no fixed order.
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A help option wins wherever it stands, even after a command line that is otherwise complete, and
// a mistyped option stops the command instead of being skipped. Acting in either case could
// install, remove or replace something the user did not ask for.
TEST(KettledDispatch, HelpAndUnknownOptionsNeverAct) {
    testing::TempHome home;
    const std::string usageStart = "kettled \xe2\x80\x94 limit";
    struct Case {
        std::vector<std::string> arguments;
        std::string output;  // the start of what is printed
    };
    const Case cases[] = {
        {{"install", "--help"}, "  kettled install | uninstall      manage the LaunchAgent ("},
        {{"uninstall", "-h"}, "  kettled install | uninstall "},
        {{"run", "--help"}, "  kettled run                      run the governor loop"},
        {{"integrate", "--remove", "--help"}, "  kettled integrate [--remove]"},
        {{"take-over-queue", "--help"}, "  kettled take-over-queue "},
        {{"slim", "UDID", "--help"}, "  kettled slim <udid> [--set S]"},
        {{"calibrate", "--help"}, "  kettled calibrate <udid>"},
        {{"govern", "--help"}, "  kettled govern <xcodebuild|swift> [args]"},
        {{"sim", "request", "--agent", "a", "--minutes", "5", "--help"},
         "  kettled sim request --agent A"},
        {{"runtimes", "replace", "X", "--help"}, "  kettled runtimes status"},
        {{"integrate", "--bogus"}, "unknown option --bogus\n" + usageStart},
        {{"integrate", "--remvoe"}, "unknown option --remvoe\n" + usageStart},
        {{"install", "--force"}, "unknown option --force\n" + usageStart},
        {{"take-over-queue", "-y"}, "unknown option -y\n" + usageStart},
        {{"slim", "UDID", "--sett", "x"}, "unknown option --sett\n" + usageStart},
        {{"calibrate", "UDID", "--restor"}, "unknown option --restor\n" + usageStart},
        {{"runtimes", "replace", "X", "--delete-runtime"},
         "unknown option --delete-runtime\n" + usageStart},
        {{"sim", "request", "--agent", "a", "--minutes", "5", "--devices", "ipad"},
         "unknown option --devices\n" + usageStart},
        {{"sim", "release", "lease", "--keepapps"}, "unknown option --keepapps\n" + usageStart},
        {{"sim", "request", "--agent", "a", "--minutes", "five"}, "minutes must be a number\n"},
        {{"sim", "extend", "lease", "--minutes", "abc"}, "minutes must be a number\n"},
    };
    // Taken once, before the loop, so a path left behind by one case also fails the cases after
    // it; the first failure in the output is the one to look at.
    const auto before = everyPath(home.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto result = testing::runKettled(c.arguments);
        EXPECT_EQ(result.status, 2);
        // Only the beginning is compared, so the rest of a help line can be reworded without
        // touching the table.
        EXPECT_TRUE(result.stdoutText.starts_with(c.output)) << result.stdoutText;
        EXPECT_EQ(everyPath(home.path()), before);
    }
    // The two number refusals are one line each, not the usage text.
    EXPECT_EQ(testing::runKettled({"sim", "extend", "l", "--minutes", "x"}).stdoutText,
              "minutes must be a number\n");
}

TEST(KettledDispatch, HelpVersionAndTheBuildToolsOwnHelp) {
    testing::TempHome home;
    const auto help = testing::runKettled({"help", "sim"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.stdoutText.starts_with("  kettled sim request --agent A --minutes N"));
    EXPECT_NE(help.stdoutText.find("kettled sim init-pool <spec> [--cap N]"), std::string::npos);
    EXPECT_NE(help.stdoutText.find("[--max-wait S] [--no-boot]"), std::string::npos);
    // Five lines in all, so help for one command must not bring the whole usage text with it.
    EXPECT_EQ(lines(help.stdoutText).size(), 5u);

    const auto unknown = testing::runKettled({"help", "nope"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.stdoutText.starts_with("unknown command nope\n"));

    for (const char* word : {"version", "--version"}) {
        const auto version = testing::runKettled({word});
        EXPECT_EQ(version.status, 0);
        EXPECT_TRUE(version.stdoutText.starts_with("kettled ")) << version.stdoutText;
        EXPECT_EQ(lines(version.stdoutText).size(), 1u);
    }

    // After the tool word the words are the build's own.
    const auto build = testing::runKettled({"govern", "xcodebuild", "-help"});
    // Looks only at how the output begins. The exit status is left unchecked, as it belongs to the
    // build tool and not to kettled.
    EXPECT_FALSE(build.stdoutText.starts_with("  kettled govern")) << build.stdoutText;
}

TEST(KettledDispatch, RelativeKettleHomeIsShownResolved) {
    testing::TempHome home;
    // No shell is involved, so the tilde stays an ordinary character and "~/k" is a relative path.
    // It must be resolved against the working directory, which env -C sets to the home, giving
    // <home>/~/k/config.json.
    home.setEnv("KETTLE_HOME", "~/k");
    const auto result = Shell::run(
        "/usr/bin/env", {"-C", home.path().string(), (testing::binDir() / "kettled").string()}, 30);
    // kettled is started without a command, hence the usage status and the config line at the end
    // of its text.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.stdoutText.find("config: " + (home.path() / "~/k/config.json").string()),
              std::string::npos);
}

TEST(KettledCategories, TwentyOneLinesFollowingTheConfiguration) {
    testing::TempHome home;
    auto shown = lines(testing::runKettled({"categories"}).stdoutText);
    // Stops the test here if lines are missing, as the fixed indexes below would run past the end.
    ASSERT_EQ(shown.size(), 21u);
    EXPECT_EQ(shown[0],
              "[x] widgets    Widgets & Wallpaper \xe2\x80\x94 Widgets, wallpaper posters and Live "
              "Activities stop updating.");
    // The id fills a ten-character column, padded or cut to fit, as in "connectivi". The length
    // adds up as 4 for the tick, 9 for "(larger) ", 11 for the id and its space and 10 for the
    // title, 34 in all.
    EXPECT_EQ(shown[11].substr(0, 34), "[x] (larger) connectivi Continuity");
    EXPECT_EQ(shown[14].substr(0, 37), "[x] (larger) photolibra Photo Library");
    EXPECT_EQ(shown[18],
              "[ ] (testing) push       Push Notifications \xe2\x80\x94 Push notifications stop "
              "arriving.");

    // A configuration from before seenCategories: the newer default categories switch on.
    testing::writeText(home.support() / "config.json",
                       R"({"slimCategories": ["widgets", "push"], "suppressAudio": true})");
    shown = lines(testing::runKettled({"categories"}).stdoutText);
    ASSERT_EQ(shown.size(), 21u);
    std::string ticks;
    // The second character of a line is the one between the brackets: x for on, a space for off.
    for (const auto& line : shown) ticks += line[1];
    // Positions 0 and 18 are widgets and push, which the file names. Positions 14 to 17 are on
    // although the file does not name them, being the newer defaults. Positions 1 to 13 are off
    // because the file leaves them out, and the last two stay off as well.
    EXPECT_EQ(ticks, "x             xxxxx  ");

    // Everything seen, nothing chosen: all off.
    nlohmann::json config{{"slimCategories", nlohmann::json::array()},
                          {"seenCategories", ServiceCategory::allIDs()}};
    testing::writeText(home.support() / "config.json", config.dump());
    for (const auto& line : lines(testing::runKettled({"categories"}).stdoutText)) {
        EXPECT_EQ(line.substr(0, 3), "[ ]");
    }
}

}  // namespace
}  // namespace kettle
