#include <gtest/gtest.h>

#include <sstream>

#include "base/atomic_file.h"
#include "programs.h"
#include "settings/service_category.h"
#include "temp_home.h"

namespace kettle {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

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
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown[shown.size() - 3], "");
        EXPECT_EQ(shown[shown.size() - 2], "config: " + (home.support() / "config.json").string());
        EXPECT_EQ(shown.back(), "state:  " + (home.support() / "state.json").string());
    }
}

TEST(KettledDispatch, RelativeKettleHomeIsShownResolved) {
    testing::TempHome home;
    home.setEnv("KETTLE_HOME", "~/k");
    const auto result = Shell::run(
        "/usr/bin/env", {"-C", home.path().string(), (testing::binDir() / "kettled").string()}, 30);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.stdoutText.find("config: " + (home.path() / "~/k/config.json").string()),
              std::string::npos);
}

TEST(KettledCategories, TwentyOneLinesFollowingTheConfiguration) {
    testing::TempHome home;
    auto shown = lines(testing::runKettled({"categories"}).stdoutText);
    ASSERT_EQ(shown.size(), 21u);
    EXPECT_EQ(shown[0],
              "[x] widgets    Widgets & Wallpaper \xe2\x80\x94 Widgets, wallpaper posters and Live "
              "Activities stop updating.");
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
    for (const auto& line : shown) ticks += line[1];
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
