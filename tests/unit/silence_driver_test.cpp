/*
 * Pins the install location of the audio driver bundle and the exact text of the shell commands
 * that install and remove it. Each test creates a TempHome first, and the expected path lies below
 * that object's standinRoot().
 */
#include "audio/silence_driver.h"

#include <gtest/gtest.h>

#include "platform/tool_paths.h"
#include "temp_home.h"

namespace kettle {
namespace {

TEST(SilenceDriver, InstalledBelowTheHostsPlugInFolder) {
    testing::TempHome home;
    EXPECT_EQ(SilenceDriver::installedURL(),
              home.standinRoot() / "Library/Audio/Plug-Ins/HAL/KettleSilence.driver");
    EXPECT_FALSE(SilenceDriver::isInstalled());
    std::filesystem::create_directories(SilenceDriver::installedURL().parent_path());
    // The link points at nothing, yet isInstalled() must answer true; a check that followed the
    // link would answer false and overlook the leftover.
    std::filesystem::create_symlink("/nonexistent", SilenceDriver::installedURL());
    EXPECT_TRUE(SilenceDriver::isInstalled());
}

TEST(SilenceDriver, CommandLinesQuoteEveryPath) {
    testing::TempHome home;
    const std::string installed = "'" + SilenceDriver::installedURL().string() + "'";
    // Program paths are bare words unless the build folder holds a character the shell reads.
    auto word = [](const std::string& path) {
        return path.find_first_of(" '$\"\\") == std::string::npos ? path : "'" + path + "'";
    };
    const auto& tools = platform::tools();
    // An apostrophe closes the quotes, adds an escaped quote and reopens them. The steps are
    // joined by &&, so coreaudiod is killed only after removal, copy and chown have succeeded.
    EXPECT_EQ(SilenceDriver::installCommand("/Users/me/it's here/KettleSilence.driver"),
              "/bin/rm -rf " + installed +
                  " && /bin/cp -R '/Users/me/it'\\''s here/KettleSilence.driver' " + installed +
                  " && " + word(tools.chown) + " -R root:wheel " + installed + " && " +
                  word(tools.killall) + " coreaudiod");
    EXPECT_EQ(SilenceDriver::removeCommand(),
              "/bin/rm -rf " + installed + " && " + word(tools.killall) + " coreaudiod");
}

}  // namespace
}  // namespace kettle
