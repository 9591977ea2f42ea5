// kettled install and uninstall against the stand-in launchctl, whose supervisor really starts,
// restarts and stops the daemon.
#include "launch_agent/launch_agent.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/property_list.h"
#include "base/shell.h"
#include "eventually.h"
#include "programs.h"
#include "settings/paths.h"
#include "temp_home.h"

namespace kettle {
namespace {

using testing::eventually;

using namespace std::chrono_literals;

/// The NUL-separated strings of a /proc file.
std::vector<std::string> procStrings(pid_t pid, const char* file) {
    // Reading a process that has ended meanwhile gives an empty list, because the open fails and
    // the loop does not run. Callers rely on this, as processes come and go during a scan.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::vector<std::string> result;
    std::string item;
    while (std::getline(in, item, '\0')) result.push_back(item);
    return result;
}

// Gives 0 when the process has gone or its line cannot be read. No scanned process has that pid,
// so the result then matches no parent.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The program name stands in parentheses and may hold blanks and parentheses itself, so the
    // search starts from the end. In "12 (a) b) S 7 ..." the last one is followed by the state S
    // and the parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

/// Live `kettled run` processes started for this HOME (other tests run daemons of their own).
std::set<pid_t> daemonsOf(const std::filesystem::path& home) {
    std::set<pid_t> result;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return result;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // Entries of /proc that are no process, such as "self" or "meminfo", turn into 0 and are
        // skipped here.
        if (pid <= 0) continue;
        const auto argv = procStrings(pid, "cmdline");
        // Exactly two arguments, the second being run, keep out the install, uninstall and status
        // commands that the tests start from the same program with the same HOME.
        if (argv.size() != 2 || argv[1] != "run" || !argv[0].ends_with("kettled")) continue;
        const auto environment = procStrings(pid, "environ");
        const auto wanted = "HOME=" + home.string();
        // The whole entry is compared, so a home /tmp/a does not match a process started for
        // /tmp/ab.
        if (std::find(environment.begin(), environment.end(), wanted) != environment.end()) {
            result.insert(pid);
        }
    }
    ::closedir(proc);
    // A daemon's child between its fork and its exec (a simctl or pgrep about to start) still
    // shows the daemon's command line and environment: it is not a second daemon.
    const auto found = result;
    // The parents are looked up in the unchanged copy. Testing against the set being erased from
    // would make the result depend on the order in which the pids are visited.
    std::erase_if(result, [&](pid_t pid) { return found.contains(parentOf(pid)); });
    return result;
}

/// The one daemon of this HOME, once there is exactly one (0 when there never was).
pid_t soleDaemon(const std::filesystem::path& home) {
    pid_t pid = 0;
    // The scan is repeated because a daemon may still be starting, or an old one still going away.
    // The outcome of the wait is not returned; callers have to check for a pid above 0.
    eventually([&] {
        const auto daemons = daemonsOf(home);
        if (daemons.size() != 1) return false;
        pid = *daemons.begin();
        return true;
    });
    return pid;
}

int niceOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    // Counting starts at 3 because the pid and the name were cut off, so the first word read is
    // the state, field 3. The nice value is field 19 of the line.
    for (int index = 3; index <= 19 && fields >> field; ++index) {
        if (index == 19) return std::stoi(field);
    }
    // Nice values run from -20 to 19, so -100 cannot be taken for a real one.
    return -100;
}

class LaunchAgentTest : public ::testing::Test {
  protected:
    // The pause before a restart is cut to one second. The waits of 1500 milliseconds further down
    // depend on this being shorter than they are.
    void SetUp() override { home_.setEnv("KETTLE_STANDIN_LAUNCHD_THROTTLE_SECONDS", "1"); }

    /// Nothing this test started may outlive it: unload, then kill whatever is left.
    void TearDown() override {
        testing::runProgram("launchctl", {"bootout", LaunchAgent::serviceTarget()});
        const auto entry = readFile(home_.standinRoot() / "launchd/gui" /
                                    std::to_string(::getuid()) / (LaunchAgent::label() + ".json"));
        if (entry) {
            // Parsing without exceptions yields a discarded value for damaged text, which is no
            // object and so is skipped. The check for a pid above 0 is needed because kill with 0
            // would signal the test's own process group.
            const auto json = nlohmann::json::parse(*entry, nullptr, false);
            if (json.is_object() && json.value("supervisor", 0) > 0) {
                ::kill(json.value("supervisor", 0), SIGKILL);
            }
        }
        // The daemons come after their supervisor, because a supervisor still alive would start a
        // new one for each that is killed.
        for (const pid_t pid : daemonsOf(home_.home())) ::kill(pid, SIGKILL);
    }

    std::string journal() const {
        return readFile(home_.standinRoot() / "launchd/launchd.log").value_or("");
    }

    // Resolved like the path that the install message prints, so the two can be compared as text.
    static std::string builtDaemon() {
        return std::filesystem::canonical(testing::binDir() / "kettled").string();
    }

    // Declared in the fixture so that it still exists in TearDown, which needs its paths and the
    // environment that it has set.
    testing::TempHome home_;
};

TEST_F(LaunchAgentTest, InstallRunsTheDaemonUntilUninstallStopsIt) {
    // Without KETTLE_HOME at install, installer and daemon share the default support directory.
    home_.setEnv("KETTLE_HOME", std::nullopt);
    const auto installed = testing::runKettled({"install"});
    EXPECT_EQ(installed.status, 0) << installed.stderrText;
    EXPECT_EQ(installed.stdoutText,
              "installed " + LaunchAgent::plistURL().string() + " -> " + builtDaemon() + "\n");
    EXPECT_TRUE(LaunchAgent::isInstalled());
    EXPECT_TRUE(LaunchAgent::isLoaded());

    const pid_t daemon = soleDaemon(home_.home());
    // The checks after this look at the process by its pid, and 0 would make getsid answer for the
    // test itself, so the test stops here if there is no daemon.
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(niceOf(daemon), 5);
    // The leader of a session has its own pid as the session's id, so equality shows that the
    // daemon is detached from the session of the test.
    EXPECT_EQ(::getsid(daemon), daemon) << "a session of its own";
    const auto started = "kettled started (pid " + std::to_string(daemon) + ")";
    EXPECT_TRUE(eventually([&] {
        return readFile(Paths::log()).value_or("").find(started) != std::string::npos;
    })) << readFile(Paths::log()).value_or("");
    // Every pass replaces state.json: a new file is a new pass.
    auto stateFile = [] {
        std::error_code ignored;
        return std::filesystem::exists(Paths::state(), ignored) ? readFile(Paths::state())
                                                                : std::nullopt;
    };
    std::optional<std::string> first;
    // The assignment inside the condition keeps the first contents seen, and the next wait
    // compares later contents with them.
    ASSERT_TRUE(eventually([&] { return (first = stateFile()).has_value(); }));
    EXPECT_TRUE(eventually([&] { return stateFile() != first; }));

    const auto uninstalled = testing::runKettled({"uninstall"});
    EXPECT_EQ(uninstalled.status, 0);
    EXPECT_EQ(uninstalled.stdoutText, "uninstalled " + LaunchAgent::label() + "\n");
    // Status 0 in the journal tells a daemon that shut itself down on request from one that had to
    // be killed.
    EXPECT_NE(journal().find("pid " + std::to_string(daemon) + " exited with status 0"),
              std::string::npos)
        << journal();
    // Checked at once, without waiting: uninstall may return only after the daemon has ended and
    // the label is gone.
    EXPECT_TRUE(daemonsOf(home_.home()).empty());
    EXPECT_FALSE(LaunchAgent::isInstalled());
    EXPECT_FALSE(LaunchAgent::isLoaded());

    // Nothing installed: still a success.
    const auto again = testing::runKettled({"uninstall"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.stdoutText, "uninstalled " + LaunchAgent::label() + "\n");
}

TEST_F(LaunchAgentTest, KilledDaemonComesBackAndReinstallLeavesOneDaemon) {
    ASSERT_EQ(testing::runKettled({"install"}).status, 0);
    const pid_t first = soleDaemon(home_.home());
    // This has to be an assertion, because the pid goes to kill next, and 0 would send SIGKILL to
    // the test's own process group.
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    pid_t second = 0;
    ASSERT_TRUE(eventually([&] {
        const auto daemons = daemonsOf(home_.home());
        // The killed daemon may still be listed for a moment, so a single daemon is not enough; it
        // must also have a new pid.
        if (daemons.size() != 1 || daemons.contains(first)) return false;
        second = *daemons.begin();
        return true;
    }));
    EXPECT_NE(journal().find("pid " + std::to_string(first) + " killed by signal 9"),
              std::string::npos)
        << journal();

    ASSERT_EQ(testing::runKettled({"install"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        const auto daemons = daemonsOf(home_.home());
        // Installing over a loaded agent has to replace the running daemon, so the pid seen before
        // must have gone.
        return daemons.size() == 1 && !daemons.contains(second);
    }));
    std::this_thread::sleep_for(1500ms);  // past the throttle: no second copy turns up
    EXPECT_EQ(daemonsOf(home_.home()).size(), 1u);
}

TEST_F(LaunchAgentTest, DaemonPathWithBlanksAndLogInKettleHome) {
    // The blank in the folder name would split the path in two if it were ever passed through a
    // shell unquoted.
    const auto folder = home_.path() / "Kettle Tools";
    std::filesystem::create_directories(folder);
    const auto daemon = folder / "kettled";
    std::filesystem::copy_file(testing::binDir() / "kettled", daemon);
    // The copy finds the stand-ins where they were built, and so does its daemon.
    home_.setEnv("KETTLE_STANDIN_BIN", testing::binDir().string());

    // The copy is started by its own path, so the plist must name the copy and not the program in
    // the build folder.
    const auto installed = Shell::run(daemon.string(), {"install"}, 60);
    EXPECT_EQ(installed.status, 0) << installed.stdoutText << installed.stderrText;
    const auto plist = PropertyList::decode(readFile(LaunchAgent::plistURL()).value_or(""));
    ASSERT_TRUE(plist);
    // The path and run are separate items of the list, which is why the blank needs no quoting in
    // the plist.
    EXPECT_EQ((*plist)["ProgramArguments"], nlohmann::json({daemon.string(), "run"}));
    const auto log = (home_.support() / "kettled.log").string();
    EXPECT_EQ((*plist)["StandardOutPath"], log);
    EXPECT_EQ((*plist)["StandardErrorPath"], log);
    const pid_t running = soleDaemon(home_.home());
    ASSERT_GT(running, 0);
    EXPECT_TRUE(eventually([&] {
        return readFile(log).value_or("").find("kettled started (pid " + std::to_string(running) +
                                               ")") != std::string::npos;
    }));
    // The daemon keeps its state in the KETTLE_HOME this shell chose, so status here finds it.
    EXPECT_EQ((*plist)["EnvironmentVariables"]["KETTLE_HOME"], home_.support().string());
    // status fails until a state file exists, so the wait lasts until the daemon has finished its
    // first pass.
    EXPECT_TRUE(eventually([] { return testing::runKettled({"status"}).status == 0; }));
}

TEST_F(LaunchAgentTest, FailedBootstrapLeavesThePlistUnloaded) {
    home_.setEnv("KETTLE_STANDIN_BOOTSTRAP_FAIL", "5");
    const auto result = testing::runKettled({"install"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stdoutText,
              "install failed: launchctl bootstrap failed: Bootstrap failed: 5: Input/output "
              "error\n");
    // Installed and loaded are separate facts: the plist is written before the bootstrap and stays
    // when that fails.
    EXPECT_TRUE(LaunchAgent::isInstalled());
    EXPECT_FALSE(LaunchAgent::isLoaded());

    // Called directly this time to see the error itself; the command above shows the user its
    // description but not its code, which is the one launchctl gave.
    const auto failure = LaunchAgent::install("/opt/kettled");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, "Kettle");
    EXPECT_EQ(failure->code, 5);
    EXPECT_TRUE(daemonsOf(home_.home()).empty());
}

TEST_F(LaunchAgentTest, InstallAndUninstallWaitForAnAsynchronousBootout) {
    // The stopped daemon's label stays loaded a while after bootout has returned.
    home_.setEnv("KETTLE_STANDIN_LAUNCHD_BOOTOUT_LINGER_SECONDS", "1.5");
    ASSERT_EQ(testing::runKettled({"install"}).status, 0);
    // The daemon must be running before uninstall, or there would be no bootout to wait for.
    ASSERT_GT(soleDaemon(home_.home()), 0);
    EXPECT_EQ(testing::runKettled({"uninstall"}).status, 0);
    EXPECT_FALSE(LaunchAgent::isLoaded()) << "uninstall returns once launchd has let go";
    EXPECT_TRUE(daemonsOf(home_.home()).empty());

    ASSERT_EQ(testing::runKettled({"install"}).status, 0);
    const pid_t first = soleDaemon(home_.home());
    ASSERT_GT(first, 0);
    // The label of the first daemon lingers for 1.5 seconds after its bootout. A bootstrap sent
    // during that time would meet a label still loaded, so a status of 0 shows that install
    // waited.
    const auto again = testing::runKettled({"install"});
    EXPECT_EQ(again.status, 0) << again.stdoutText;
    EXPECT_TRUE(LaunchAgent::isLoaded());
    EXPECT_TRUE(eventually([&] {
        const auto daemons = daemonsOf(home_.home());
        return daemons.size() == 1 && !daemons.contains(first);
    }));
}

TEST_F(LaunchAgentTest, BootstrapRefusedForAMomentIsTriedAgain) {
    const auto daemon = builtDaemon();
    struct Case {
        int code;
        int times;
        bool installs;
    };
    const std::vector<Case> cases{
        {5, 2, true},    // still draining after the bootout
        {36, 1, true},   // in progress
        {37, 1, true},   // already in progress
        {1, 1, false},   // not a passing refusal: reported at once
        {5, 50, false},  // a refusal that lasts: given up after a few tries
    };
    home_.setEnv("KETTLE_STANDIN_BOOTSTRAP_FAIL_TIMES", std::nullopt);
    for (const auto& [code, times, installs] : cases) {
        home_.setEnv("KETTLE_STANDIN_BOOTSTRAP_FAIL", std::to_string(code));
        home_.setEnv("KETTLE_STANDIN_BOOTSTRAP_FAIL_TIMES", std::to_string(times));
        std::filesystem::remove(home_.standinRoot() / "launchd/gui" / std::to_string(::getuid()) /
                                ".bootstrap-failures");
        const auto failure = LaunchAgent::install(daemon);
        // No value means success. With code 5 refused twice the third try gets through, whereas
        // fifty refusals outlast the tries and the code comes back in the error.
        EXPECT_EQ(failure.has_value(), !installs) << code << " x" << times;
        if (failure) {
            EXPECT_EQ(failure->domain, "Kettle");
            EXPECT_EQ(failure->code, code);
        }
        EXPECT_EQ(LaunchAgent::isLoaded(), installs) << code << " x" << times;
        if (installs) {
            EXPECT_GT(soleDaemon(home_.home()), 0) << code << " x" << times;
        }
        // Each case has to begin with nothing loaded, or the check of isLoaded after a refused
        // install could see the agent of an earlier case.
        LaunchAgent::uninstall();
    }
}

TEST_F(LaunchAgentTest, ConcurrentInstallsAllSucceedWithOneDaemon) {
    constexpr int kInstalls = 5;
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves; no lock is needed. The results are read after all threads have been joined.
    std::vector<ShellResult> results(kInstalls);
    std::vector<std::thread> installs;
    for (int index = 0; index < kInstalls; ++index) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        installs.emplace_back(
            [&results, index] { results[index] = testing::runKettled({"install"}); });
    }
    for (auto& install : installs) install.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.status, 0) << result.stdoutText;
        EXPECT_TRUE(result.stdoutText.starts_with("installed ")) << result.stdoutText;
    }
    EXPECT_TRUE(LaunchAgent::isLoaded());
    EXPECT_GT(soleDaemon(home_.home()), 0);
    std::this_thread::sleep_for(1500ms);  // past the throttle: no second copy turns up
    EXPECT_EQ(daemonsOf(home_.home()).size(), 1u);
}

TEST_F(LaunchAgentTest, DaemonPathWithControlCharactersIsRefusedBeforeAnythingChanges) {
    ASSERT_EQ(testing::runKettled({"install"}).status, 0);
    const pid_t running = soleDaemon(home_.home());
    ASSERT_GT(running, 0);
    // Kept to compare with later: the refused installs below must leave this text and the running
    // daemon as they are.
    const auto plist = readFile(LaunchAgent::plistURL());

    const std::string controls = ": the path holds control characters";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/opt/a\x01/kettled", "/opt/a\\x01/kettled" + controls},
        {"/opt/k\x1b[31m/kettled", "/opt/k\\x1b[31m/kettled" + controls},
        {"/opt/line\nbreak/kettled", "/opt/line\\x0abreak/kettled" + controls},
        {"/opt/tab\there/kettled", "/opt/tab\\x09here/kettled" + controls},
        {"/opt/del\x7f/kettled", "/opt/del\\x7f/kettled" + controls},
        {"/opt/next\xc2\x85line/kettled", "/opt/next\\u0085line/kettled" + controls},
        {"/opt/\xff\xfe/kettled", "/opt/\\xff\\xfe/kettled: the path is not UTF-8 text"},
    };
    for (const auto& [path, shown] : cases) {
        const auto failure = LaunchAgent::install(path);
        ASSERT_TRUE(failure) << shown;
        EXPECT_EQ(failure->description, "cannot write a property list for " + shown);
    }
    EXPECT_EQ(readFile(LaunchAgent::plistURL()), plist) << "the installed plist stays";
    // Comparing pids also rules out a daemon that was stopped and started again, which a count of
    // one would not notice.
    EXPECT_EQ(daemonsOf(home_.home()), std::set<pid_t>{running}) << "and so does its daemon";
}

TEST_F(LaunchAgentTest, StandinLaunchctlAnswersAsLaunchdDoes) {
    const auto target = LaunchAgent::serviceTarget();
    const auto malformed = home_.path() / "broken.plist";
    testing::writeText(malformed, "<plist><dict><key>Label</key>");
    const auto noArguments = home_.path() / "empty.plist";
    // Well formed, unlike the plist before it, but without ProgramArguments, so there is nothing
    // to run and bootstrap must refuse it too.
    testing::writeText(noArguments,
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key>"
                       "<string>x.kettled</string></dict></plist>");
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // Run before the install below, while the label is not loaded: that is why print answers 113
    // and bootout 3. Once the agent is installed, the same print has to succeed.
    const std::vector<Case> cases{
        {{"print", target}, 113},
        {{"bootout", target}, 3},
        {{"bootstrap", LaunchAgent::domain(), malformed.string()}, 5},
        {{"bootstrap", LaunchAgent::domain(), noArguments.string()}, 5},
        {{"bootstrap", "system", malformed.string()}, 64},
        {{"print", LaunchAgent::domain() + "/.."}, 64},
    };
    for (const auto& [arguments, status] : cases) {
        const auto result = testing::runProgram("launchctl", arguments);
        EXPECT_EQ(result.status, status) << arguments[0] << " " << arguments.back();
    }

    ASSERT_EQ(testing::runKettled({"install"}).status, 0);
    const auto twice = testing::runProgram(
        "launchctl", {"bootstrap", LaunchAgent::domain(), LaunchAgent::plistURL().string()});
    // Bootstrapping a loaded label gives the same code and text as the passing refusals above, so
    // the message alone does not tell them apart.
    EXPECT_EQ(twice.status, 5) << "already loaded";
    EXPECT_EQ(twice.stderrText, "Bootstrap failed: 5: Input/output error\n");
    const auto printed = testing::runProgram("launchctl", {"print", target});
    EXPECT_EQ(printed.status, 0);
    EXPECT_NE(printed.stdoutText.find("\tstate = running\n"), std::string::npos)
        << printed.stdoutText;
}

}  // namespace
}  // namespace kettle
