// The LaunchAgent's property list as launchd reads it: exactly its eight keys, each of its type.
#include "launch_agent/launch_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/property_list.h"
#include "settings/paths.h"
#include "temp_home.h"

namespace kettle {
namespace {

// A plist that cannot be made or read fails the test or comes back as null JSON, so an empty
// optional is never dereferenced.
nlohmann::json decoded(const std::filesystem::path& daemonPath) {
    const auto text = LaunchAgent::xml(daemonPath);
    EXPECT_TRUE(text);
    return PropertyList::decode(text.value_or("")).value_or(nlohmann::json());
}

// Both variables are unset, so no EnvironmentVariables key is expected. Comparing the whole object
// also catches a key too many, not just a wrong one.
TEST(LaunchAgentTest, PlistHoldsExactlyTheEightKeysWithTheirTypes) {
    testing::TempHome home;
    home.setEnv("KETTLE_HOME", std::nullopt);
    home.setEnv("HARBOR_HOME", std::nullopt);
    const auto plist = decoded("/Applications/Kettle.app/Contents/MacOS/kettled");
    // Worked out after the variables are cleared, because the support folder depends on
    // KETTLE_HOME.
    const auto log = (Paths::supportDir() / "kettled.log").string();
    const nlohmann::json expected{
        {"Label", LaunchAgent::label()},
        {"ProgramArguments", {"/Applications/Kettle.app/Contents/MacOS/kettled", "run"}},
        {"RunAtLoad", true},
        {"KeepAlive", true},
        {"ProcessType", "Background"},
        {"Nice", 5},
        {"StandardOutPath", log},
        {"StandardErrorPath", log},
    };
    EXPECT_EQ(plist, expected);
    // JSON equality keeps booleans and integers apart; say so for the two that matter.
    EXPECT_TRUE(plist["RunAtLoad"].is_boolean());
    EXPECT_TRUE(plist["Nice"].is_number_integer());
}

// launchd does not start the daemon with the user's shell environment, so folders chosen there
// must be written into the plist. KETTLE_HOME is already set by TempHome, and the tilde is passed
// on as written.
TEST(LaunchAgentTest, FoldersChosenThroughTheEnvironmentGoWithTheDaemon) {
    testing::TempHome home;
    const auto daemon = "/opt/kettled";
    home.setEnv("HARBOR_HOME", "~/queue");
    EXPECT_EQ(
        decoded(daemon)["EnvironmentVariables"],
        nlohmann::json({{"KETTLE_HOME", home.support().string()}, {"HARBOR_HOME", "~/queue"}}));

    home.setEnv("KETTLE_HOME", std::nullopt);
    // A relative folder is made absolute against the current directory, since launchd would start
    // the daemon from another one.
    home.setEnv("HARBOR_HOME", "relative/queue");
    EXPECT_EQ(decoded(daemon)["EnvironmentVariables"],
              nlohmann::json({{"HARBOR_HOME",
                               (std::filesystem::current_path() / "relative/queue").string()}}));

    // XML cannot carry this control character, so there is no plist at all rather than one with an
    // altered folder.
    home.setEnv("HARBOR_HOME", "/q\x01ueue");
    EXPECT_FALSE(LaunchAgent::xml(daemon));
}

TEST(LaunchAgentTest, DaemonPathIsOneArgumentWhateverItHolds) {
    testing::TempHome home;
    // Blanks must not split the path into several arguments, and markup characters must survive
    // being escaped and read back.
    for (const std::string path : {"/Users/a b/My Tools/kettled", "/tmp/x&y<z>'\"/kettled"}) {
        const auto plist = decoded(path);
        EXPECT_EQ(plist["ProgramArguments"], nlohmann::json({path, "run"})) << path;
    }
    // launchd cannot read back what a plist cannot hold: no plist for these.
    for (const std::string path :
         {"/tmp/\xff\xfe/kettled", "/tmp/a\x01/kettled", "/tmp/a\nb/kettled", "/tmp/\x7f/kettled",
          "/tmp/\xc2\x9b/kettled"}) {
        // The rows cover bytes that are not UTF-8, a control character, a line break, DEL, and
        // U+009B, a control character that is valid UTF-8.
        EXPECT_FALSE(LaunchAgent::xml(path)) << path;
    }
    // XML readers turn a carriage return into a line feed, so this path would come back changed.
    home.setEnv("KETTLE_HOME", (home.path() / "sup\rport").string());
    EXPECT_FALSE(LaunchAgent::xml("/opt/kettled")) << "the log path goes into the plist too";
}

// The file name and the service target are both built from the label, and the domain from the
// user's id, so launchctl and the file on disk agree on one name.
TEST(LaunchAgentTest, NamesFollowTheLabelAndTheUser) {
    testing::TempHome home;
    const auto label = LaunchAgent::label();
    EXPECT_TRUE(label.ends_with(".kettled"));
    EXPECT_EQ(LaunchAgent::plistURL(), home.home() / "Library/LaunchAgents" / (label + ".plist"));
    EXPECT_EQ(LaunchAgent::domain(), "gui/" + std::to_string(::getuid()));
    EXPECT_EQ(LaunchAgent::serviceTarget(), LaunchAgent::domain() + "/" + label);
}

}  // namespace
}  // namespace kettle
