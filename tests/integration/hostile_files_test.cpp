/*
 * Runs kettled as a separate process against things it cannot use as they are: FIFOs, links, plain
 * files where folders belong, absurd numbers and dates, broken plists and a full output device.
 * The tests plant these in a temporary home before the run, since the process reads them for
 * itself, and then judge the exit status, the output and the files left behind. Case tables hold
 * functions rather than paths, because the home they refer to is made afresh inside the loop. A
 * time limit turns a command that hangs into a failed expectation.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/audio_route.h"
#include "audio/silence_driver.h"
#include "base/atomic_file.h"
#include "governor/daemon_state.h"
#include "hostile_plists.h"
#include "platform/spawn.h"
#include "programs.h"
#include "settings/paths.h"
#include "standin_simulators.h"
#include "temp_home.h"

namespace kettle {
namespace {

namespace fs = std::filesystem;
using testing::runKettled;

/// Long enough for any of these commands on a busy machine; a command that blocks for ever on
/// an odd file fails the test instead of hanging CI.
constexpr double generousSeconds = 60;

constexpr const char* leaseUDID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// Returns void because ASSERT_EQ can only leave a void function. A failed mkfifo therefore ends
// this helper and marks the test as failed, but the calling test goes on.
void makeFifo(const fs::path& file) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0) << file;
}

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) text += argument + " ";
    return text;
}

TEST(HostileFiles, FifoInPlaceOfAFileBlocksNoCommand) {
    // The lambdas capture nothing, so they convert to plain function pointers. Each gets the home
    // of its own round and answers with the path that the FIFO takes.
    struct Case {
        fs::path (*where)(const testing::TempHome&);
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {[](const testing::TempHome& h) { return h.support() / "config.json"; }, {"builds"}},
        {[](const testing::TempHome& h) { return h.support() / "config.json"; },
         {"govern", "xcodebuild", "-version"}},
        {[](const testing::TempHome& h) { return h.support() / "state.json"; }, {"status"}},
        {[](const testing::TempHome& h) { return h.path() / "harbor/pool.json"; }, {"queue"}},
        {[](const testing::TempHome& h) { return h.path() / "harbor/pool.json"; },
         {"sim", "request", "--agent", "a", "--minutes", "5", "--no-boot"}},
        {[](const testing::TempHome& h) {
             return h.path() / "harbor/leases" / leaseUDID / "lease.json";
         },
         {"queue"}},
        {[](const testing::TempHome& h) { return h.support() / "builds/slot-0"; }, {"builds"}},
        {[](const testing::TempHome& h) { return h.support() / "builds/slot-0"; },
         {"govern", "xcodebuild", "build"}},
        {[](const testing::TempHome& h) { return h.home() / ".local/bin/xcodebuild"; },
         {"integrate"}},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps the FIFO of one case out of the next, so a hang can be
        // traced to the single file named in the trace.
        testing::TempHome home;
        const auto fifo = c.where(home);
        std::string trace = fifo.string();
        trace += " / ";
        trace += describe(c.command);
        SCOPED_TRACE(trace);
        makeFifo(fifo);
        const auto result = runKettled(c.command, generousSeconds);
        // Opening a FIFO for reading blocks until some process opens it for writing, and nobody
        // does here. A plain open in the command would last until the time limit and show up as
        // timedOut.
        EXPECT_FALSE(result.timedOut);
        // The commands differ in how they end on an odd file, so the status is not pinned to one
        // value; 75 alone is ruled out.
        EXPECT_NE(result.status, 75) << result.stderrText;
    }
}

TEST(HostileFiles, HugeSlotCountScansOnlyTheSlotFilesThatExist) {
    testing::TempHome home;
    // A loop over 1000000000000 slot names would need more than eleven days at a million names a
    // second, so finishing within 60 seconds shows that the count is not walked.
    testing::writeText(home.support() / "config.json", R"({"buildSlots": 1000000000000})");
    for (const auto& command : std::vector<std::vector<std::string>>{{"builds"}, {"queue"}}) {
        SCOPED_TRACE(describe(command));
        const auto result = runKettled(command, generousSeconds);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 0) << result.stdoutText;
    }
    // With no slot file creatable, a gated build does not try a trillion names either.
    testing::writeText(home.support() / "builds", "a file, not a folder");
    // Unlike the two listings above, a build must take a slot. With builds being a file no slot
    // can be made, and the command has to give up with status 1 instead of trying the next name.
    const auto result = runKettled({"govern", "xcodebuild", "build"}, generousSeconds);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
}

// A slot file is written with the line of its holder. If slot-0 were opened through a link, that
// line would replace the contents of the file at the other end.
TEST(HostileFiles, SlotFileLinkedToAnotherFileIsNeverWritten) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& victim, const fs::path& slot);
    };
    const Case cases[] = {
        {"symbolic link",
         [](const fs::path& victim, const fs::path& slot) { fs::create_symlink(victim, slot); }},
        {"hard link",
         [](const fs::path& victim, const fs::path& slot) { fs::create_hard_link(victim, slot); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        // Two slots leave slot-1 for the build when slot-0 is unusable, which is why the run is
        // still expected to end with status 0.
        testing::writeText(home.support() / "config.json", R"({"buildSlots": 2})");
        const auto victim = home.path() / "precious.txt";
        testing::writeText(victim, "keep me\n");
        // The folder has to exist before the link is planted, as neither link call creates parent
        // folders.
        fs::create_directories(home.support() / "builds");
        c.plant(victim, home.support() / "builds/slot-0");

        const auto result = runKettled({"govern", "xcodebuild", "build"}, generousSeconds);
        EXPECT_EQ(result.status, 0) << result.stderrText;
        // The exit status would not reveal a write through the link, so the text of the victim is
        // compared as a whole.
        EXPECT_EQ(readFile(victim), "keep me\n");
    }
}

TEST(HostileFiles, UnusableSlotFolderIsNamedInsteadOfAQueuedWait) {
    // plant spoils the home and named gives the path that the message must mention. They differ in
    // the second case: the support folder is the file, yet the path reported is the builds folder
    // below it.
    struct Case {
        const char* name;
        void (*plant)(const testing::TempHome&);
        fs::path (*named)(const testing::TempHome&);
    };
    const Case cases[] = {
        {"builds is a file",
         [](const testing::TempHome& h) { testing::writeText(h.support() / "builds", "x"); },
         [](const testing::TempHome& h) { return h.support() / "builds"; }},
        {"support folder is a file",
         [](const testing::TempHome& h) { testing::writeText(h.support(), "x"); },
         [](const testing::TempHome& h) { return h.support() / "builds"; }},
        {"every slot file is a FIFO",
         [](const testing::TempHome& h) {
             // The count must match the FIFOs planted below. With a third slot configured, the
             // build would have a usable name left and the case would no longer describe a folder
             // without any slot.
             testing::writeText(h.support() / "config.json", R"({"buildSlots": 2})");
             makeFifo(h.support() / "builds/slot-0");
             makeFifo(h.support() / "builds/slot-1");
         },
         [](const testing::TempHome& h) { return h.support() / "builds/slot-0"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        c.plant(home);
        const auto result = runKettled({"govern", "xcodebuild", "build"}, generousSeconds);
        EXPECT_EQ(result.status, 1);
        // A full set of busy slots is worth waiting for, but a folder that can hold no slot is
        // not. The word "queued" would mean that the user is told to wait for something that
        // cannot happen.
        EXPECT_EQ(result.stderrText.find("queued"), std::string::npos) << result.stderrText;
        EXPECT_TRUE(result.stderrText.starts_with("kettle: ")) << result.stderrText;
        EXPECT_NE(result.stderrText.find(c.named(home).string()), std::string::npos)
            << result.stderrText;
    }
}

/// Runs kettled with its standard output on /dev/full; the exit status.
int exitWithFullOutput(const std::vector<std::string>& arguments) {
    // Each write to /dev/full fails with ENOSPC, as on a full disk, while opening it succeeds. The
    // child therefore starts normally and meets the error when its output is written out.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int error = 0;
    const pid_t pid = platform::spawnProcess((testing::binDir() / "kettled").string(), arguments,
                                             null, full, null, error);
    ::close(full);
    ::close(null);
    // Exit statuses lie between 0 and 255, so the negative results cannot be mistaken for one: -1
    // means not started, -2 killed at the deadline and -3 ended by a signal.
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. Polling every 20
    // milliseconds leaves room for the deadline check, which a blocking wait would not.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(HostileFiles, UnwritableStandardOutputIsAFailure) {
    testing::TempHome home;
    // Two of these, builds and queue, end with 0 in the slot count test above, so the 1 expected
    // here comes from the output that could not be written.
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"categories"}, {"builds"}, {"queue"}, {"integrate"}}) {
        SCOPED_TRACE(describe(command));
        EXPECT_EQ(exitWithFullOutput(command), 1);
    }
    // A command that fails anyway keeps its own code.
    EXPECT_EQ(exitWithFullOutput({"no-such-command"}), 2);
}

TEST(HostileFiles, FarDatesInTheStateGiveNoOverflowedAge) {
    // A signed 64-bit count of nanoseconds from 1970 reaches roughly from 1677 to 2262. Both dates
    // lie outside it, one on each side, and a careless conversion would wrap round to a wrong age.
    for (const char* date : {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
        SCOPED_TRACE(date);
        testing::TempHome home;
        std::string state = R"({"updatedAt": ")";
        state += date;
        state += R"(", "pid": 1, "simulators": [], "alerts": []})";
        testing::writeText(home.support() / "state.json", state);
        const auto result = runKettled({"status"}, generousSeconds);
        // A date the clock cannot hold is no state at all; a date it can hold gives its true age.
        if (result.status == 1) {
            EXPECT_EQ(result.stdoutText, "no state yet: is kettled running?\n");
            continue;
        }
        // A date in the future has a negative age, so 9999 must print "updated -". For the year
        // 0001 a minus sign would be the mark of an overflow, hence the second check below.
        const bool future = date[0] == '9';
        EXPECT_NE(result.stdoutText.find(future ? "updated -" : "updated "), std::string::npos)
            << result.stdoutText;
        if (!future) {
            EXPECT_EQ(result.stdoutText.find("updated -"), std::string::npos) << result.stdoutText;
        }
    }
}

TEST(HostileFiles, BrokenQueueHomeIsReportedInKettlesWords) {
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"sim", "request", "--agent", "a", "--minutes", "5"},
                                               {"queue"},
                                               {"take-over-queue"}}) {
        SCOPED_TRACE(describe(command));
        testing::TempHome home;
        const auto harbor = home.path() / "harbor";
        testing::writeText(harbor, "a file, not a folder");
        const auto result = runKettled(command, generousSeconds);
        EXPECT_EQ(result.status, 1);
        // "filesystem error" is how the text of a std::filesystem exception begins in libstdc++.
        // Finding it would mean that the exception was printed raw; the message must still name
        // the folder, which the next check covers.
        EXPECT_EQ(result.stdoutText.find("filesystem error"), std::string::npos)
            << result.stdoutText;
        EXPECT_NE(result.stdoutText.find(harbor.string()), std::string::npos) << result.stdoutText;
    }
}

TEST(HostileFiles, AudioFilesOfSimulatorsThatLibplistCannotReadAreUnreadable) {
    testing::TempHome home;
    testing::writeText(home.support() / "config.json", R"({"suppressAudio": true})");
    fs::create_directories(SilenceDriver::installedURL().parent_path());
    fs::copy(testing::binDir() / "KettleSilence.driver", SilenceDriver::installedURL(),
             fs::copy_options::recursive);
    testing::StandinSimulators sims;
    // One simulator of each kind is needed because the audio setting sits in a different file for
    // each: the shut down one is judged by its routing, the booted one by what the saved state
    // says of its output.
    const auto shutDown = sims.create("Shut Down");
    const auto booted = sims.createBooted("Booted");
    ASSERT_FALSE(shutDown.empty());
    ASSERT_FALSE(booted.empty());
    const auto shutDownData = testing::StandinSimulators::deviceDir(shutDown) / "data";
    const auto bootedData = testing::StandinSimulators::deviceDir(booted) / "data";

    for (const auto& c : testing::plists::unreadableAudioSettings()) {
        SCOPED_TRACE(c.name);
        // Both files are written again in every round, because the simulators are shared by all
        // cases and the run before has left the first one routed.
        testing::writeText(shutDownData / "var/run/com.apple.coresimulator.audio.plist", c.content);
        testing::writeText(bootedData / "var/run/simulatoraudio/audiosettings.plist", c.content);
        const auto result = runKettled({"once"});
        EXPECT_EQ(result.status, 0) << result.stderrText;
        // The unreadable file counts as no setting: the simulator is routed afresh.
        EXPECT_TRUE(AudioRoute::isRouted(shutDownData, SilenceDriver::deviceUID));
        // The booted one's own record of its output is no output.
        const auto state = DaemonState::load(Paths::state());
        // The state is dereferenced right after this, so a missing one must end the test here; the
        // same goes for the simulator looked up below.
        ASSERT_TRUE(state);
        const auto sim = std::find_if(state->simulators.begin(), state->simulators.end(),
                                      [&](const auto& s) { return s.udid == booted; });
        ASSERT_NE(sim, state->simulators.end());
        EXPECT_EQ(sim->audioOutput, std::nullopt);
    }
}

}  // namespace
}  // namespace kettle
