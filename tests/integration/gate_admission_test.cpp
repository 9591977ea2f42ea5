#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "eventually.h"
#include "gate/build_slots.h"
#include "gate/entrant_record.h"
#include "gate/gate_occupancy.h"
#include "held_slot.h"
#include "platform/spawn.h"
#include "programs.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// One line the stand-in build tools log: "start|end pid nice ns".
struct BuildEvent {
    std::string kind;
    int pid = 0;
    int nice = 0;
    long long ns = 0;
};

/// A temporary home with the gate configured and the stand-ins logging to one file.
class GateTest : public ::testing::Test {
  protected:
    // Gives two slots, three jobs, nice 7 and a wait of 60 s, and clears the switches and
    // durations that the environment of the test run might carry in. Without that, an inherited
    // KETTLE_GATE_OFF=1 would let the builds run ungated.
    void SetUp() override {
        configure(2, 3, 7, 60);
        home_.setEnv("KETTLE_STANDIN_BUILD_LOG", log().string());
        home_.setEnv("KETTLE_STANDIN_BUILD_SECONDS", std::nullopt);
        home_.setEnv("KETTLE_STANDIN_COMPILER_SECONDS", std::nullopt);
        home_.setEnv("KETTLE_GATE_OFF", std::nullopt);
        home_.setEnv("MARSHAL_OFF", std::nullopt);
    }

    // Writes a complete file in which the settings not given here have their defaults. Called in
    // the middle of a test, it serves to give the next kettled process other limits than the
    // builds already running.
    void configure(int64_t slots, int64_t jobs, int32_t nice, double waitSeconds) {
        Config config;
        config.buildSlots = slots;
        config.buildJobs = jobs;
        config.buildNice = nice;
        config.buildWaitSeconds = waitSeconds;
        ASSERT_FALSE(config.save(Paths::config()));
    }

    fs::path log() const { return home_.path() / "builds.log"; }

    // Reads the whole log on each call and stops at the first record that does not parse. With no
    // log yet the list is empty, so it can be polled before a build has begun.
    std::vector<BuildEvent> events() const {
        std::vector<BuildEvent> result;
        std::ifstream stream(log());
        for (BuildEvent event; stream >> event.kind >> event.pid >> event.nice >> event.ns;) {
            result.push_back(event);
        }
        return result;
    }

    // Works with the pid that start() returned, because a governed tool logs under that same pid.
    std::optional<BuildEvent> event(const std::string& kind, int pid) const {
        for (const auto& e : events()) {
            if (e.kind == kind && e.pid == pid) return e;
        }
        return std::nullopt;
    }

    /// Starts `kettled govern ...` in the background, its output in files.
    pid_t start(const std::vector<std::string>& arguments) {
        // The output files are opened before the spawn, when the pid is not known yet, so a
        // counter names them and outputs_ later links the pid to it.
        const auto index = std::to_string(started_++);
        const int out = ::open((home_.path() / ("out-" + index)).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open((home_.path() / ("err-" + index)).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The build gets an empty standard input, so it cannot wait for input from the terminal.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::vector<std::string> all{"govern"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        int error = 0;
        const pid_t pid = platform::spawnProcess((testing::binDir() / "kettled").string(), all, in,
                                                 out, err, error);
        ::close(in);
        ::close(out);
        ::close(err);
        EXPECT_GT(pid, 0) << error;
        outputs_[pid] = index;
        return pid;
    }

    // Reaps the child, so it can be called once per pid. An interrupted wait is repeated. Death by
    // a signal comes back as 128 plus its number: SIGKILL, 9, gives 137.
    static int finish(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // `which` is "out" or "err". The text is complete only after finish(). A pid that start() did
    // not return makes at() throw.
    std::string output(pid_t pid, const char* which) const {
        return readFile(home_.path() / (std::string(which) + "-" + outputs_.at(pid))).value_or("");
    }

    testing::TempHome home_;
    int started_ = 0;
    // Maps a spawned pid to the number in the names of its out- and err- files.
    std::map<pid_t, std::string> outputs_;
};

TEST_F(GateTest, TwelveBuildsNeverExceedTwoSlots) {
    // Long enough for the twelve builds to overlap and compete for the two slots.
    home_.setEnv("KETTLE_STANDIN_BUILD_SECONDS", "0.3");
    std::vector<pid_t> builds;
    for (int i = 0; i < 12; ++i) builds.push_back(start({"swift", "build"}));
    // Reaped in the order of starting, whatever the order of ending: the output lies in files, so
    // a build that ends early loses nothing.
    for (const pid_t pid : builds) {
        EXPECT_EQ(finish(pid), 0);
        EXPECT_EQ(output(pid, "out"), "build -j 3\n");
        const auto err = output(pid, "err");
        // A build either got a slot at once and said nothing, or printed exactly two lines. Which
        // builds had to wait is left open, as it depends on timing.
        EXPECT_TRUE(err.empty() || (err.starts_with("kettle: 2 builds already running; queued.\n"
                                                    "kettle: waiting for a build slot ") &&
                                    err.ends_with(" ahead of you\n") &&
                                    std::count(err.begin(), err.end(), '\n') == 2))
            << err;
    }

    auto all = events();
    ASSERT_EQ(all.size(), 24u);
    // The timestamps decide the order, because twelve processes write to the log independently.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.ns < b.ns; });
    int running = 0;
    int most = 0;
    // Replays the log as a running count: start, start, end, start gives 1, 2, 1, 2, so `most` is
    // 2. A third build at the same time would raise it to 3.
    for (const auto& e : all) {
        running += e.kind == "start" ? 1 : -1;
        most = std::max(most, running);
        EXPECT_EQ(e.nice, 7);
    }
    // Equality also demands that both slots were in use together at some time, not just that the
    // limit held.
    EXPECT_EQ(most, 2);
    // Must come before the directory is listed below, because this count is what clears the last
    // holders' records.
    EXPECT_EQ(BuildGate::status(2), (BuildGate::Status{0, 0}));
    // Slots are numbered from 0, so with two slots a file for number 2 would mean a third slot had
    // been opened.
    EXPECT_FALSE(fs::exists(BuildGate::slotFile(2)));
    // Every waiter took its record away; the last holders' went when the count found their
    // slots free.
    for (const auto& entry : fs::directory_iterator(BuildGate::stateDir())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name.starts_with("slot-") || name.starts_with("waiting-")) << name;
    }
}

TEST_F(GateTest, WaitingBuildIsQueuedOnceAndAdmittedWhenTheSlotFrees) {
    configure(1, 3, 7, 60);
    home_.setEnv("KETTLE_STANDIN_BUILD_SECONDS", "1.5");
    const pid_t first = start({"xcodebuild", "build"});
    // The second build may start only once the first is known to hold the single slot. Otherwise
    // either of them could be the one that waits.
    ASSERT_TRUE(eventually([&] { return event("start", first).has_value(); }));
    // The first build already has its own copy of the environment and keeps its 1.5 s. Only the
    // second runs with 0.
    home_.setEnv("KETTLE_STANDIN_BUILD_SECONDS", "0");
    const pid_t second = start({"xcodebuild", "build"});
    ASSERT_TRUE(eventually([&] { return BuildGate::status(1).waiting == 1; }));
    EXPECT_TRUE(fs::exists(BuildGate::waitingFile(second)));

    EXPECT_EQ(finish(first), 0);
    EXPECT_EQ(finish(second), 0);
    const auto err = output(second, "err");
    const auto folder = BuildGate::displayFolder(fs::current_path().string(), home_.home());
    // Only the start and the end of the text are compared, since what stands in the brackets after
    // the folder is not fixed.
    EXPECT_TRUE(
        err.starts_with("kettle: 1 build already running; queued.\n"
                        "kettle: waiting for a build slot behind 1 build: xcodebuild in " +
                        folder + " ("))
        << err;
    EXPECT_TRUE(err.ends_with("); no build waits ahead of you\n")) << err;
    // An admitted build must take back both its place in the queue and the record that describes
    // it.
    EXPECT_FALSE(fs::exists(BuildGate::waitingFile(second)));
    EXPECT_FALSE(fs::exists(BuildGate::waiterFile(second)));
    const auto freed = event("end", first);
    const auto admitted = event("start", second);
    ASSERT_TRUE(freed && admitted);
    // Admitted when the slot came free (one 500 ms poll later on an idle machine, seconds on a
    // loaded one), not when the 60 s wait ran out.
    EXPECT_GT(admitted->ns, freed->ns);
    EXPECT_LT(admitted->ns - freed->ns, 30'000'000'000LL);
}

TEST_F(GateTest, NoWaitTimesOutAtOnceWithoutAQueuedLine) {
    configure(1, 3, 7, 0);
    // Occupies slot 0 for the rest of the test. The message below can call this holder only "a
    // build", with no tool or folder.
    const testing::HeldSlot held(0);
    const pid_t build = start({"swift", "build"});
    // 75 is the gate's own status for a wait that ran out. The empty standard output below shows
    // that the tool did not run.
    EXPECT_EQ(finish(build), 75);
    EXPECT_EQ(output(build, "err"),
              "kettle: no build slot came free in 0 s; the Mac is busy. Try again later.\n"
              "kettle: the build slots are held by a build\n");
    EXPECT_EQ(output(build, "out"), "");
    EXPECT_FALSE(fs::exists(BuildGate::waitingFile(build)));
}

TEST_F(GateTest, ShortWaitGivesUpAfterItsDeadline) {
    configure(2, 3, 7, 1.2);
    // Both slots are taken for the whole test, so the wait can end only at its deadline.
    const testing::HeldSlot first(0);
    const testing::HeldSlot second(1);
    // Taken before the spawn, so the measured time includes it. That does no harm, as only a lower
    // bound is checked.
    const auto begun = std::chrono::steady_clock::now();
    const pid_t build = start({"xcodebuild"});
    EXPECT_EQ(finish(build), 75);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 1200ms);
    // The message shows the wait of 1.2 s as "1 s", while the check above demands the full 1.2 s.
    EXPECT_EQ(output(build, "err"),
              "kettle: 2 builds already running; queued.\n"
              "kettle: waiting for a build slot behind 2 builds: a build, a build; no build "
              "waits ahead of you\n"
              "kettle: no build slot came free in 1 s; the Mac is busy. Try again later.\n"
              "kettle: the build slots are held by a build, a build\n");
}

TEST_F(GateTest, KilledBuildFreesItsSlotAndLeavesTheList) {
    configure(2, 3, 7, 60);
    // Far longer than the steps below should take, so that the build ends by the signal and not by
    // itself.
    home_.setEnv("KETTLE_STANDIN_BUILD_SECONDS", "30");
    const pid_t build = start({"swift", "build", "-c", "release"});
    ASSERT_TRUE(eventually([&] { return event("start", build).has_value(); }));
    const auto folder = BuildGate::displayFolder(fs::current_path().string(), home_.home());
    const auto busy = testing::runKettled({"builds"});
    EXPECT_EQ(busy.status, 0);
    // The summary comes first, then the pid with its full command, then the slot with tool and
    // folder. The part in brackets varies, so the text is matched up to it and after it.
    EXPECT_TRUE(busy.stdoutText.starts_with(
        "1 of 2 build slots busy \u00b7 0 queued \u00b7 3 "
        "compile tasks per build\n  pid " +
        std::to_string(build) + "  swift build -c release\n  slot 0: swift in " + folder + " ("))
        << busy.stdoutText;
    EXPECT_TRUE(busy.stdoutText.ends_with("), pid " + std::to_string(build) + "\n"));
    EXPECT_TRUE(fs::exists(BuildGate::holderFile(0)));

    // A waiting build is listed while it lives; killed, its record is left behind and ignored.
    configure(1, 3, 7, 60);
    // With the limit lowered to one, the running build fills the only slot and this one has to
    // queue.
    const pid_t waiter = start({"xcodebuild", "build"});
    ASSERT_TRUE(eventually([&] { return fs::exists(BuildGate::waiterFile(waiter)); }));
    const auto listed = testing::runKettled({"builds"}).stdoutText;
    EXPECT_NE(listed.find("  queued 1: xcodebuild in " + folder + " ("), std::string::npos)
        << listed;
    EXPECT_TRUE(listed.ends_with("), pid " + std::to_string(waiter) + "\n")) << listed;
    ::kill(waiter, SIGKILL);
    // SIGKILL cannot be caught, so the waiter had no chance to remove its own record. The listing
    // must notice by itself that the process is gone.
    EXPECT_EQ(finish(waiter), 128 + SIGKILL);
    EXPECT_EQ(testing::runKettled({"builds"}).stdoutText.find("queued 1:"), std::string::npos);

    ::kill(build, SIGKILL);
    EXPECT_EQ(finish(build), 128 + SIGKILL);
    // This count has to precede the next line: the killed build could not remove its holder
    // record, and the count does so on finding the slot free.
    EXPECT_EQ(BuildGate::status(2).running, 0);
    EXPECT_FALSE(fs::exists(BuildGate::holderFile(0)));
    configure(2, 3, 7, 60);
    EXPECT_EQ(testing::runKettled({"builds"}).stdoutText,
              "0 of 2 build slots busy \u00b7 0 queued \u00b7 3 compile tasks per build\n");
}

TEST_F(GateTest, CompilerChildKeepsTheSlotUntilItExits) {
    // The build ends after 0.1 s while its compiler child goes on for 1.5 s, so the two lifetimes
    // can be told apart.
    home_.setEnv("KETTLE_STANDIN_BUILD_SECONDS", "0.1");
    home_.setEnv("KETTLE_STANDIN_COMPILER_SECONDS", "1.5");
    const pid_t build = start({"swift", "build"});
    EXPECT_EQ(finish(build), 0);
    const auto ended = std::chrono::steady_clock::now();
    // The build itself has been reaped, so what still occupies the slot is the child it left
    // behind.
    EXPECT_EQ(BuildGate::status(2).running, 1);
    ASSERT_TRUE(eventually([] { return BuildGate::status(2).running == 0; }));
    // About 1.4 s of the child's time should remain when the build ends. The bound of 1 s leaves
    // room for delays in reaping the build and reading the clock.
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 1000ms);
}

TEST_F(GateTest, PassThroughRunsUngatedWithArgumentsUntouched) {
    configure(1, 3, 7, 0);
    // `variable` names a switch to set for the case, and is null where the command itself is one
    // that passes through.
    struct Case {
        std::vector<std::string> args;
        const char* variable;
        const char* value;
    };
    const Case cases[] = {
        {{"swift", "--version"}, nullptr, nullptr},
        {{"swift", "package", "resolve"}, nullptr, nullptr},
        {{"xcodebuild", "-list"}, nullptr, nullptr},
        {{"xcodebuild", "-version"}, nullptr, nullptr},
        {{"xcodebuild", "clean"}, nullptr, nullptr},
        {{"swift", "build", "-j", "64"}, "KETTLE_GATE_OFF", "1"},
        {{"xcodebuild", "-jobs", "64", "build"}, "MARSHAL_OFF", "1"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (size_t i = 1; i < c.args.size(); ++i) line += (i > 1 ? " " : "") + c.args[i];
        SCOPED_TRACE(c.args[0] + " " + line);
        if (c.variable) home_.setEnv(c.variable, c.value);
        std::vector<std::string> all{"govern"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const auto result = testing::runKettled(all);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.stdoutText, line + "\n");
        EXPECT_EQ(result.stderrText, "");
        // The strongest sign that the gate was passed by: not even its folder was made. It holds
        // across the loop only as long as no case in this home goes through the gate.
        EXPECT_FALSE(fs::exists(BuildGate::stateDir()));
        // The next case must see its own switch alone.
        if (c.variable) home_.setEnv(c.variable, std::nullopt);
    }
    // Nice 7 is the value the gate would have applied.
    for (const auto& e : events()) EXPECT_NE(e.nice, 7);
}

TEST_F(GateTest, SwitchesOnlyAcceptTheExactValueOne) {
    for (const char* variable : {"KETTLE_GATE_OFF", "MARSHAL_OFF"}) {
        SCOPED_TRACE(variable);
        // "true" must not switch the gate off, so the build is still capped to three jobs.
        home_.setEnv(variable, "true");
        const auto result = testing::runKettled({"govern", "swift", "build"});
        EXPECT_EQ(result.stdoutText, "build -j 3\n");
        // The slot file stays from the first round, so in the second it is the "-j 3" in the
        // output that proves the gate was used.
        EXPECT_TRUE(fs::exists(BuildGate::slotFile(0)));
        home_.setEnv(variable, std::nullopt);
    }
}

TEST_F(GateTest, AdmittedBuildRunsCappedAtItsNiceValue) {
    // Jobs and nice value differ from those of SetUp, so the figures below can only come from this
    // configuration.
    configure(2, 5, 12, 60);
    const auto result =
        testing::runKettled({"govern", "xcodebuild", "-scheme", "App", "-jobs", "16", "build"});
    EXPECT_EQ(result.status, 0);
    // The caller's 16 jobs are replaced by 5 where they stood, and the two build settings are
    // added at the end.
    EXPECT_EQ(result.stdoutText,
              "-scheme App -jobs 5 build IDEBuildOperationMaxNumberOfConcurrentCompileTasks=5 "
              "COMPILER_INDEX_STORE_ENABLE=NO\n");
    const auto all = events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].nice, 12);
    // The slot keeps the holder's line, with the arguments as the caller gave them.
    EXPECT_EQ(readFile(BuildGate::slotFile(0)),
              std::to_string(all[0].pid) + " xcodebuild -scheme App -jobs 16 build\n");
    EXPECT_FALSE(fs::exists(BuildGate::waitingFile(all[0].pid)));
}

TEST_F(GateTest, MissingToolExitsWith127) {
    home_.setEnv("KETTLE_STANDIN_BIN", home_.path().string());
    EXPECT_EQ(testing::runKettled({"govern", "swift", "build"}).status, 127);
    EXPECT_EQ(testing::runKettled({"govern", "swift", "--version"}).status, 127);
    // A tool the gate does not govern, or no tool at all, ends with 2, which keeps wrong usage
    // apart from a missing tool.
    EXPECT_EQ(testing::runKettled({"govern", "make", "build"}).status, 2);
    EXPECT_EQ(testing::runKettled({"govern"}).status, 2);
}

}  // namespace
}  // namespace kettle
