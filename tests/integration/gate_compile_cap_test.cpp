#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "gate/xcode_compile_cap.h"
#include "temp_home.h"

namespace kettle {
namespace {

TEST(XcodeCompileCap, WritesReadsAndDeletesThroughDefaults) {
    testing::TempHome home;
    EXPECT_EQ(XcodeCompileCap::current(), std::nullopt);
    // Deleting a key that was never set still counts as done.
    EXPECT_TRUE(XcodeCompileCap::set(std::nullopt));

    EXPECT_TRUE(XcodeCompileCap::set(6));
    EXPECT_EQ(XcodeCompileCap::current(), 6);
    const auto prefs = home.home() / "Library" / "Preferences";
    // current() gives back one number and would not show which domains were written, so each
    // domain's own file is searched for the key.
    for (const auto domain : XcodeCompileCap::domains) {
        SCOPED_TRACE(domain);
        const auto text = readFile(prefs / (std::string(domain) + ".json")).value_or("");
        EXPECT_NE(text.find("\"IDEBuildOperationMaxNumberOfConcurrentCompileTasks\": 6"),
                  std::string::npos);
    }

    EXPECT_TRUE(XcodeCompileCap::set(std::nullopt));
    EXPECT_EQ(XcodeCompileCap::current(), std::nullopt);
}

TEST(XcodeCompileCap, NonNumericValueReadsAsNothing) {
    testing::TempHome home;
    testing::writeText(home.home() / "Library/Preferences/com.apple.dt.Xcode.json",
                       R"({"IDEBuildOperationMaxNumberOfConcurrentCompileTasks": "many"})");
    EXPECT_EQ(XcodeCompileCap::current(), std::nullopt);
}

TEST(XcodeCompileCap, FailedWriteIsReported) {
    testing::TempHome home;
    // A file where the preferences folder should be makes every write fail.
    testing::writeText(home.home() / "Library/Preferences", "");
    EXPECT_FALSE(XcodeCompileCap::set(4));
    // With no folder there is no key to delete, so deleting succeeds where writing 4 has just
    // failed.
    EXPECT_TRUE(XcodeCompileCap::set(std::nullopt));
}

}  // namespace
}  // namespace kettle
