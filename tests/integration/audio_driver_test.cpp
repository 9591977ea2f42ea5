// The silent device end to end on Linux: the install line composed by SilenceDriver, run by
// the shell against the stand-in root, installs the bundle the build produced; the audio
// server stand-in loads it through its factory and the device is listed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/audio_devices.h"
#include "audio/silence_driver.h"
#include "base/atomic_file.h"
#include "base/shell.h"
#include "programs.h"
#include "temp_home.h"

namespace kettle {
namespace {

std::filesystem::path builtBundle() {
    return testing::binDir() / "KettleSilence.driver";
}

// Derived from the path SilenceDriver installs to, so bundles made by hand land beside the place
// where the real one goes.
std::filesystem::path halFolder() {
    return SilenceDriver::installedURL().parent_path();
}

// The line goes through a real shell as one string, so its quoting is put to the test as well as
// its commands.
ShellResult runShell(const std::string& line) {
    return Shell::run("/bin/sh", {"-c", line}, 60);
}

/// killall returns once the old audio server has been signalled; the next query may still
/// reach it for a moment before it ends, as on a Mac.
bool eventuallyLoaded(bool loaded) {
    // Works in both directions, waiting for the device to appear or to go. Running out of time
    // gives false, so the caller's expectation fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SilenceDriver::isLoaded() != loaded) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Keeps the order of the listing, so comparing the result with a vector checks order as well as
// content.
std::vector<std::string> outputUIDs() {
    std::vector<std::string> uids;
    for (const auto& device : AudioDevices::outputs()) uids.push_back(device.uid);
    return uids;
}

/// A bundle with the built executable and `info` as its Info.plist.
void makeBundle(const std::filesystem::path& bundle, const std::filesystem::path& executable,
                const std::string& info) {
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    // The copy keeps the file name, which the CFBundleExecutable in `info` has to match for the
    // bundle to work. copy_file fails if the target exists, so each call needs a new bundle path.
    std::filesystem::copy_file(executable, bundle / "Contents/MacOS" / executable.filename());
    testing::writeText(bundle / "Contents/Info.plist", info);
}

// factoryID ties the two tables together: CFPlugInFactories maps it to the function name, and
// CFPlugInTypes lists it under the plug-in type. Without withFactoryTable both are left out. The
// arguments are inserted unescaped, so they must hold no XML markup characters.
std::string infoPlist(const std::string& executable, const std::string& factory,
                      bool withFactoryTable = true) {
    const std::string factoryID = "0F6A1C2E-3B4D-4E5F-8A9B-1C2D3E4F5A6B";
    std::string body = "<key>CFBundleExecutable</key><string>" + executable + "</string>";
    if (withFactoryTable) {
        body += "<key>CFPlugInFactories</key><dict><key>" + factoryID + "</key><string>" + factory +
                "</string></dict>"
                "<key>CFPlugInTypes</key><dict><key>443abab8-e7b3-491a-b985-beb9187030db</key>"
                "<array><string>" +
                factoryID + "</string></array></dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

TEST(AudioDriver, InstallLineInstallsTheBuiltBundleAndRemoveLineTakesItAway) {
    testing::TempHome home;
    std::filesystem::create_directories(halFolder());  // every Mac has it
    // Only the speaker is there at first, so a second output later on must come from the installed
    // bundle.
    EXPECT_EQ(outputUIDs(), std::vector<std::string>{"BuiltInSpeakerDevice"});
    EXPECT_FALSE(SilenceDriver::isLoaded());

    // A source folder the shell would misread if the path were not quoted.
    const auto marker = home.path() / "ran";
    // The apostrophe would end a plain single-quoted string, and either substitution would then
    // create the marker. The slashes in the marker's path split this name into several nested
    // folders, which is why the parents are created below.
    const auto source =
        home.path() /
        ("it's a $(touch " + marker.string() + ") `touch " + marker.string() + "` bundle") /
        "KettleSilence.driver";
    std::filesystem::create_directories(source.parent_path());
    std::filesystem::copy(builtBundle(), source, std::filesystem::copy_options::recursive);

    const auto install = runShell(SilenceDriver::installCommand(source));
    ASSERT_EQ(install.status, 0) << install.stderrText;
    // No marker means that neither the $( ) nor the backtick command was run by the shell.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(readFile(SilenceDriver::installedURL() / "Contents/Info.plist"),
              readFile(builtBundle() / "Contents/Info.plist"));
    EXPECT_TRUE(SilenceDriver::isInstalled());
    // Has to come before the outputs are read, since the old server may still answer for a moment.
    EXPECT_TRUE(eventuallyLoaded(true));
    const auto outputs = AudioDevices::outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].name, "Built-in Speakers");
    EXPECT_EQ(outputs[1].uid, "KettleSilence_UID");
    EXPECT_EQ(outputs[1].name, "Kettle Silence");
    // Compares the whole log, so it also shows that the install made one chown call and no other.
    // It has to be read before the second install below.
    EXPECT_EQ(*readFile(home.standinRoot() / "chown-calls.log"),
              "-R\troot:wheel\t" + SilenceDriver::installedURL().string() + "\n");
    EXPECT_EQ(*readFile(home.standinRoot() / "killall-calls.log"), "coreaudiod\n");

    // Installing again replaces the copy.
    ASSERT_EQ(runShell(SilenceDriver::installCommand(source)).status, 0);
    EXPECT_TRUE(eventuallyLoaded(true));

    const auto remove = runShell(SilenceDriver::removeCommand());
    ASSERT_EQ(remove.status, 0) << remove.stderrText;
    EXPECT_FALSE(SilenceDriver::isInstalled());
    EXPECT_TRUE(eventuallyLoaded(false));
    // Removal takes away the installed copy and leaves the source it came from.
    EXPECT_TRUE(std::filesystem::exists(source / "Contents/Info.plist"));
}

// Seven bundles, each broken in its own way, stand beside one good copy whose name sorts last. The
// server must report each broken one, stay alive and still publish the good one's device.
TEST(AudioDriver, FaultyPlugInsPublishNothingAndTheServerCarriesOn) {
    testing::TempHome home;
    const auto hal = halFolder();
    std::filesystem::create_directories(hal);
    const std::filesystem::path faulty = KETTLE_FAULTY_PLUGIN;
    const auto silence = builtBundle() / "Contents/MacOS/KettleSilence";
    // Uses the working library, so the missing factory table is the only thing wrong with it.
    makeBundle(hal / "A-NoFactoryTable.driver", silence,
               infoPlist("KettleSilence", "KettleSilence_Create", false));
    makeBundle(hal / "B-MakesNothing.driver", faulty,
               infoPlist(faulty.filename(), "Faulty_MakesNothing"));
    makeBundle(hal / "C-Crashes.driver", faulty, infoPlist(faulty.filename(), "Faulty_Crashes"));
    makeBundle(hal / "D-EmptyTable.driver", faulty,
               infoPlist(faulty.filename(), "Faulty_EmptyTable"));
    makeBundle(hal / "E-NoSuchFunction.driver", faulty,
               infoPlist(faulty.filename(), "Faulty_Missing"));
    // From Contents/MacOS the three steps up reach the HAL folder, and the rest leads back to this
    // bundle's own executable. The file therefore exists, and a refusal must come from the path
    // leaving the bundle, not from a missing file.
    makeBundle(hal / "F-EscapingExecutable.driver", silence,
               infoPlist("../../../F-EscapingExecutable.driver/Contents/MacOS/KettleSilence",
                         "KettleSilence_Create"));
    testing::writeText(hal / "G-NoInfo.driver/Contents/MacOS/KettleSilence", "not a library");
    std::filesystem::copy(builtBundle(), hal / "Z-Silence.driver",
                          std::filesystem::copy_options::recursive);

    // Runs the server directly, because its complaints appear on its stderr. Status 0 shows that
    // the crashing plug-in did not take it down.
    const auto server = testing::runProgram("coreaudiod", {"--list-devices"});
    ASSERT_EQ(server.status, 0) << server.stderrText;
    for (const char* bundle : {"A-NoFactoryTable", "B-MakesNothing", "C-Crashes", "D-EmptyTable",
                               "E-NoSuchFunction", "F-EscapingExecutable", "G-NoInfo"}) {
        EXPECT_NE(server.stderrText.find(std::string(bundle) + ".driver: "), std::string::npos)
            << bundle << "\n"
            << server.stderrText;
    }
    // The good bundle must not be complained about, or a server that reported every bundle would
    // pass.
    EXPECT_EQ(server.stderrText.find("Z-Silence"), std::string::npos) << server.stderrText;
    EXPECT_EQ(outputUIDs(),
              (std::vector<std::string>{"BuiltInSpeakerDevice", "KettleSilence_UID"}));
}

// Checks two stages: the server lists incomplete devices as they are, and AudioDevices::outputs
// then leaves them out, so six listed devices come down to two.
TEST(AudioDriver, OutputsNeedAnOutputChannelAUIDAndAName) {
    testing::TempHome home;
    const std::filesystem::path faulty = KETTLE_FAULTY_PLUGIN;
    makeBundle(halFolder() / "Odd.driver", faulty,
               infoPlist(faulty.filename(), "Faulty_OddDevices"));

    const auto server = testing::runProgram("coreaudiod", {"--list-devices"});
    ASSERT_EQ(server.status, 0) << server.stderrText;
    const auto listed = nlohmann::json::parse(server.stdoutText)["devices"];
    ASSERT_EQ(listed.size(), 6u) << listed;  // the hidden one is not in the list
    // The comparison covers the whole object, so a device without a name must lack the "name" key
    // altogether, not carry an empty one.
    EXPECT_EQ(listed[2],
              (nlohmann::json{{"uid", "Odd_NoName"}, {"outputChannels", 2}, {"inputChannels", 0}}));
    // Has a UID and a name, but 0 output channels, which alone keeps it out of the outputs.
    EXPECT_EQ(listed[4], (nlohmann::json{{"uid", "Odd_InputOnly"},
                                         {"name", "Odd Input"},
                                         {"outputChannels", 0},
                                         {"inputChannels", 1}}));

    const std::vector<AudioDevice> expected{{"BuiltInSpeakerDevice", "Built-in Speakers"},
                                            {"Odd_Output", "Odd Output"}};
    const auto outputs = AudioDevices::outputs();
    ASSERT_EQ(outputs, expected);
    EXPECT_EQ(outputs[1].name, "Odd Output");
}

}  // namespace
}  // namespace kettle
