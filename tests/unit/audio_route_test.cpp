/*
 * Tests how a simulator's audio is sent to a chosen output device by editing a property list in
 * its data folder, and how that is undone. Route and restore write one file; effectiveOutput reads
 * another, which the simulator fills in. Both write calls return an error that tests false on
 * success, hence the many ASSERT_FALSE checks. Broken, missing and linked files are tried as well,
 * and the last test covers the JSON record of routed UDIDs.
 */
#include "audio/audio_route.h"

#include <gtest/gtest.h>

#include "audio/audio_routed_record.h"
#include "base/atomic_file.h"
#include "hostile_plists.h"
#include "temp_home.h"

namespace kettle {
namespace {

// Serves as the start of the inputs and also as the exact beginning expected of a file that route
// has written.
const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

std::string plist(const std::string& body) {
    return kHeader + body + "\n</plist>\n";
}

std::filesystem::path coreSimulatorFile(const std::filesystem::path& data) {
    return data / "var/run/com.apple.coresimulator.audio.plist";
}

// The first case is the routed one; those after it each spoil something, such as a key, a value's
// type, the letter case of the UID or the file itself. The flag must be a real false: the string
// "NO" does not do.
TEST(AudioRoute, IsRoutedOnlyWithHostDefaultOffAndTheUID) {
    const struct {
        const char* name;
        std::optional<std::string> content;
        bool routed;
    } cases[] = {
        {"routed",
         plist("<dict><key>useHostDefaultOutputDevice</key><false/>"
               "<key>sim_output_device_uid</key><string>KettleSilence_UID</string></dict>"),
         true},
        {"host default missing",
         plist("<dict><key>sim_output_device_uid</key><string>KettleSilence_UID</string></dict>"),
         false},
        {"host default on",
         plist("<dict><key>useHostDefaultOutputDevice</key><true/>"
               "<key>sim_output_device_uid</key><string>KettleSilence_UID</string></dict>"),
         false},
        {"other device",
         plist("<dict><key>useHostDefaultOutputDevice</key><false/>"
               "<key>sim_output_device_uid</key><string>BuiltInSpeakerDevice</string></dict>"),
         false},
        {"uid in other case",
         plist("<dict><key>useHostDefaultOutputDevice</key><false/>"
               "<key>sim_output_device_uid</key><string>kettlesilence_uid</string></dict>"),
         false},
        {"host default as a string",
         plist("<dict><key>useHostDefaultOutputDevice</key><string>NO</string>"
               "<key>sim_output_device_uid</key><string>KettleSilence_UID</string></dict>"),
         false},
        {"an array at the top", plist("<array><false/></array>"), false},
        {"not a property list", "garbage", false},
        {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        const auto data = home.path() / "data";
        // No content means that no file is written, so the last case runs against a data folder
        // that does not exist.
        if (c.content) testing::writeText(coreSimulatorFile(data), *c.content);
        EXPECT_EQ(AudioRoute::isRouted(data, "KettleSilence_UID"), c.routed) << c.name;
    }
}

TEST(AudioRoute, RouteKeepsOtherKeysAndWritesXML) {
    testing::TempHome home;
    const auto data = home.path() / "data";
    // The file starts with the host default on and two unrelated keys, so the test sees both the
    // change and what must survive it.
    testing::writeText(coreSimulatorFile(data),
                       plist("<dict><key>inputDevice</key><string>Mic</string>"
                             "<key>useHostDefaultOutputDevice</key><true/>"
                             "<key>volume</key><real>0.5</real></dict>"));
    ASSERT_FALSE(AudioRoute::route(data, "KettleSilence_UID"));
    EXPECT_TRUE(AudioRoute::isRouted(data, "KettleSilence_UID"));
    const auto text = *readFile(coreSimulatorFile(data));
    // Finding the header at offset 0 shows that the file is XML and not binary.
    EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
    EXPECT_NE(text.find("<key>inputDevice</key>"), std::string::npos);
    EXPECT_NE(text.find("<string>Mic</string>"), std::string::npos);
    EXPECT_NE(text.find("<key>volume</key>"), std::string::npos);

    // Restoring follows the Mac's default again and leaves the device UID as it was.
    ASSERT_FALSE(AudioRoute::restore(data));
    EXPECT_FALSE(AudioRoute::isRouted(data, "KettleSilence_UID"));
    const auto restored = *readFile(coreSimulatorFile(data));
    // Key and value are matched together, line feed and tab included, so a true belonging to some
    // other key cannot satisfy this.
    EXPECT_NE(restored.find("<key>useHostDefaultOutputDevice</key>\n\t<true/>"), std::string::npos)
        << restored;
    // The UID alone does not route: with the host default on, isRouted is false although the UID
    // is still there.
    EXPECT_NE(restored.find("<string>KettleSilence_UID</string>"), std::string::npos);
    EXPECT_NE(restored.find("<string>Mic</string>"), std::string::npos);
}

TEST(AudioRoute, RouteCreatesTheFolderAndReplacesAnUnreadableFile) {
    testing::TempHome home;
    const auto fresh = home.path() / "fresh";
    // Not even the data folder exists here, so route has to create the whole path.
    ASSERT_FALSE(AudioRoute::route(fresh, "KettleSilence_UID"));
    EXPECT_TRUE(AudioRoute::isRouted(fresh, "KettleSilence_UID"));

    const auto broken = home.path() / "broken";
    // The XML breaks off inside a key. With nothing to keep from it, route starts a new dictionary
    // instead of failing.
    testing::writeText(coreSimulatorFile(broken), "<plist><dict><key>");
    ASSERT_FALSE(AudioRoute::route(broken, "KettleSilence_UID"));
    EXPECT_TRUE(AudioRoute::isRouted(broken, "KettleSilence_UID"));

    // A file where the folder must go: the error comes back.
    const auto blocked = home.path() / "blocked";
    testing::writeText(blocked / "var/run", "a file");
    EXPECT_TRUE(AudioRoute::route(blocked, "KettleSilence_UID"));
}

TEST(AudioRoute, RestoreCreatesNothingWhenTheSimulatorHasNoAudioFile) {
    testing::TempHome home;
    const auto data = home.path() / "data";
    std::filesystem::create_directories(data);
    // Having nothing to restore is a success, and no var folder may be left behind.
    EXPECT_FALSE(AudioRoute::restore(data));
    EXPECT_FALSE(std::filesystem::exists(data / "var"));
}

// This reads audiosettings.plist, not the file that route writes, so it tells what the simulator
// took up and not what was asked of it. A UID that is not a string counts as none.
TEST(AudioRoute, EffectiveOutputIsWhatTheSimulatorRecorded) {
    const struct {
        std::optional<std::string> content;
        std::optional<std::string> output;
    } cases[] = {
        {plist("<dict><key>sim_output_device_uid</key><string>KettleSilence_UID</string></dict>"),
         "KettleSilence_UID"},
        {plist("<dict><key>sim_output_device_uid</key><integer>3</integer></dict>"), std::nullopt},
        {plist("<dict/>"), std::nullopt},
        {"not a plist", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        const auto data = home.path() / "data";
        if (c.content) {
            testing::writeText(data / "var/run/simulatoraudio/audiosettings.plist", *c.content);
        }
        EXPECT_EQ(AudioRoute::effectiveOutput(data), c.output) << c.content.value_or("missing");
    }
}

TEST(AudioRoute, FilesLibplistCannotReadAreUnreadableAndRoutedAfresh) {
    auto cases = testing::plists::unreadableAudioSettings();
    cases.push_back({"XML left open deep down", testing::plists::nestedXML(9000, false)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        const auto data = home.path() / "data";
        testing::writeText(coreSimulatorFile(data), c.content);
        // Both files get the same content, so one pass covers both readers.
        testing::writeText(data / "var/run/simulatoraudio/audiosettings.plist", c.content);
        EXPECT_FALSE(AudioRoute::isRouted(data, "KettleSilence_UID"));
        EXPECT_EQ(AudioRoute::effectiveOutput(data), std::nullopt);
        // An unreadable file must not block routing; it is replaced and then reads as routed.
        ASSERT_FALSE(AudioRoute::route(data, "KettleSilence_UID"));
        EXPECT_TRUE(AudioRoute::isRouted(data, "KettleSilence_UID"));
    }
}

// Puts a symbolic link in place of var or var/run. The files behind it say "routed", so following
// the link would show up as a true isRouted or a UID from effectiveOutput.
TEST(AudioRoute, LinkedFoldersInTheSimulatorAreNeverFollowed) {
    const std::string routed = plist(
        "<dict><key>useHostDefaultOutputDevice</key><false/>"
        "<key>sim_output_device_uid</key><string>KettleSilence_UID</string></dict>");
    for (const char* linked : {"var", "var/run"}) {
        SCOPED_TRACE(linked);
        testing::TempHome home;
        const auto data = home.path() / "data";
        // Outside the simulator, a folder laid out like the linked one.
        const auto outside = home.path() / "outside";
        // A link at var makes var/run resolve to outside/run, while a link at var/run resolves to
        // outside itself; either way the files lie where following the link would lead.
        const auto outsideRun = std::string(linked) == "var" ? outside / "run" : outside;
        testing::writeText(outsideRun / "com.apple.coresimulator.audio.plist", routed);
        testing::writeText(outsideRun / "simulatoraudio/audiosettings.plist", routed);
        // Only the link's parent is created, as the link's own name must still be free.
        std::filesystem::create_directories((data / linked).parent_path());
        std::filesystem::create_symlink(outside, data / linked);

        EXPECT_FALSE(AudioRoute::isRouted(data, "KettleSilence_UID"));
        EXPECT_EQ(AudioRoute::effectiveOutput(data), std::nullopt);
        // Routing reports an error here, while restore treats the linked file like a missing one
        // and succeeds. The other device name makes a write through the link visible in the
        // comparison below.
        EXPECT_TRUE(AudioRoute::route(data, "OtherDevice"));
        EXPECT_FALSE(AudioRoute::restore(data));
        EXPECT_EQ(readFile(outsideRun / "com.apple.coresimulator.audio.plist"), routed);
        // Exactly the plist and the simulatoraudio folder may be there; a temporary file left by a
        // write would make it three.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outsideRun),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

TEST(AudioRoutedRecord, SortedArrayOfUDIDs) {
    testing::TempHome home;
    // The default path follows the environment, so the TempHome has to exist before this call.
    const auto file = AudioRoutedRecord::defaultFile();
    EXPECT_EQ(file, home.support() / "audio-routed.json");
    EXPECT_TRUE(AudioRoutedRecord::load(file).empty());
    std::filesystem::create_directories(file.parent_path());
    // The UDIDs go in out of order and come out sorted, in an array indented by two spaces without
    // a final line feed.
    ASSERT_FALSE(AudioRoutedRecord::save({"B-UDID", "A-UDID"}, file));
    EXPECT_EQ(*readFile(file), "[\n  \"A-UDID\",\n  \"B-UDID\"\n]");
    EXPECT_EQ(AudioRoutedRecord::load(file), (std::set<std::string>{"A-UDID", "B-UDID"}));

    // Elements that are not strings are dropped and the rest kept, whereas an object at the top or
    // a cut-off array loads as empty.
    testing::writeText(file, "[\"C\", 4, null]");
    EXPECT_EQ(AudioRoutedRecord::load(file), (std::set<std::string>{"C"}));
    testing::writeText(file, "{\"C\": 1}");
    EXPECT_TRUE(AudioRoutedRecord::load(file).empty());
    testing::writeText(file, "[\"C\"");
    EXPECT_TRUE(AudioRoutedRecord::load(file).empty());
}

}  // namespace
}  // namespace kettle
