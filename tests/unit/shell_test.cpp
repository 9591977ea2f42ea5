#include "base/shell.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "eventually.h"

namespace kettle {
namespace {

using std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

ShellResult sh(const std::string& script, double timeout = 10) {
    return Shell::run("/bin/sh", {"-c", script}, timeout);
}

TEST(ShellRun, OrdinaryOutcomes) {
    EXPECT_EQ(Shell::run("/bin/true", {}, 5), (ShellResult{0, "", "", false}));
    EXPECT_EQ(sh("printf 'out'; printf 'err' >&2; exit 3"), (ShellResult{3, "out", "err", false}));
    EXPECT_EQ(sh("kill -USR1 $$"), (ShellResult{10, "", "", false}));
    EXPECT_EQ(Shell::run("/bin/echo", {"a b", "$HOME", ";"}, 5).stdoutText, "a b $HOME ;\n");
    EXPECT_EQ(sh("cat").stdoutText, "");  // standard input is the null device
    EXPECT_EQ(sh("printf 'a\\377b'").stdoutText,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(ShellRun, MissingExecutable) {
    const auto result = Shell::run("/nonexistent/tool", {}, 5);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_NE(result.stderrText, "");
    EXPECT_FALSE(result.timedOut);
}

/// Fills this process's descriptor table, leaving `free` descriptors, runs `body`, and frees
/// them again.
template <class Body>
void withFreeDescriptors(int free, Body body) {
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < free && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    body();
    for (const int fd : taken) ::close(fd);
}

/// Runs both forms of the runner with only `free` descriptors left: 0 when each ended (the full
/// runner with a start failure), 1 otherwise. A hang is ended by the alarm.
int runWithFreeDescriptors(int free) {
    ::alarm(60);
    const rlimit few{256, 256};
    ::setrlimit(RLIMIT_NOFILE, &few);
    int status = 1;
    withFreeDescriptors(free, [&] {
        const auto run = Shell::run("/bin/true", {}, 30);
        const auto stream = Shell::stream("/bin/true", {}, 30, [](const auto&) {});
        // The merged stream needs one pipe fewer: with enough left it simply runs.
        const bool streamEnded = stream.status == -1 || stream.status == 0;
        status = run.status == -1 && !run.stderrText.empty() && streamEnded ? 0 : 1;
    });
    return status;
}

TEST(ShellRunDeathTest, NoDescriptorsLeftIsAStartFailureNotAHang) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
    // Four free descriptors let both output pipes open but not the watch on the child's exit.
    // Each run is in a child process, so that a hang ends there and fails the test.
    for (const int free : {0, 2, 4, 5}) {
        SCOPED_TRACE(free);
        EXPECT_EXIT(std::_Exit(runWithFreeDescriptors(free)), ::testing::ExitedWithCode(0), "");
    }
}

/// Runs both forms of the runner when the address space has room for a child's start but not
/// for a thread's stack: 0 when each was a start failure that left no child behind.
int runWithoutRoomForAThread(size_t bytesInUse) {
    ::alarm(60);
    const rlimit tight{bytesInUse + (2u << 20), bytesInUse + (2u << 20)};
    ::setrlimit(RLIMIT_AS, &tight);
    const auto run = Shell::run("/bin/true", {}, 30);
    const auto stream = Shell::stream("/bin/true", {}, 30, [](const auto&) {});
    const bool failed = run.status == -1 && stream.status == -1 &&
                        run.stderrText.find("no thread") != std::string::npos;
    const bool reaped = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    return failed && reaped ? 0 : 1;
}

TEST(ShellRunDeathTest, NoRoomForTheWatchingThreadIsAStartFailureThatReapsTheChild) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's runtime reserves the address space it needs";
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) GTEST_SKIP() << "no /proc/self/statm to size the address space by";
    // A fresh process, so that no stack of an earlier thread is cached for reuse.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(runWithoutRoomForAThread(pages * static_cast<size_t>(getpagesize()))),
                ::testing::ExitedWithCode(0), "");
}

/// Runs a child that writes 512 MiB to standard output, with room in the address space for a
/// few copies of the default bound but not for the whole output: 0 when it ended with the
/// output cut to the bound.
int runFloodWithRoom(size_t bytesInUse) {
    ::alarm(300);
    const rlimit tight{bytesInUse + (320u << 20), bytesInUse + (320u << 20)};
    ::setrlimit(RLIMIT_AS, &tight);
    const auto result = sh("head -c 536870912 /dev/zero", 240);
    const bool cut = result.stdoutText.size() == Shell::kDefaultOutputBound &&
                     result.stdoutDropped == (512u << 20) - Shell::kDefaultOutputBound;
    return result.status == 0 && cut ? 0 : 1;
}

TEST(ShellRunDeathTest, OutputBeyondTheDefaultBoundIsNotKept) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's runtime reserves the address space it needs";
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) GTEST_SKIP() << "no /proc/self/statm to size the address space by";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(runFloodWithRoom(pages * static_cast<size_t>(getpagesize()))),
                ::testing::ExitedWithCode(0), "");
}

TEST(ShellRun, LargeOutputOnBothPipesNeverBlocks) {
    const auto result = sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stderrText, std::string(1048576, 'e'));
    EXPECT_EQ(result.stdoutText.size(), 300000u);
}

TEST(ShellRun, KeepsTheBoundOfEachOutputAndCountsTheRest) {
    // The child goes on after the bound: what is past it is still read, or the child would
    // block on the full pipe until the time-out.
    const auto cut = Shell::run("/bin/sh",
                                {"-c",
                                 "head -c 1048576 /dev/zero | tr '\\0' o; "
                                 "head -c 300000 /dev/zero | tr '\\0' e >&2; exit 4"},
                                60, 100000);
    EXPECT_EQ(cut.status, 4);
    EXPECT_FALSE(cut.timedOut);
    EXPECT_EQ(cut.stdoutText, std::string(100000, 'o'));
    EXPECT_EQ(cut.stdoutDropped, 1048576u - 100000);
    EXPECT_EQ(cut.stderrText, std::string(100000, 'e'));
    EXPECT_EQ(cut.stderrDropped, 200000u);
    EXPECT_TRUE(cut.cutOff());

    const auto whole = Shell::run("/bin/sh", {"-c", "printf 12345; printf 678 >&2"}, 10, 5);
    EXPECT_EQ(whole.stdoutText, "12345");
    EXPECT_EQ(whole.stderrText, "678");
    EXPECT_FALSE(whole.cutOff());
}

TEST(ShellRun, TimeOutTerminates) {
    const auto start = steady_clock::now();
    const auto result = Shell::run("/bin/sleep", {"30"}, 1);
    // Bounds that hold on a loaded machine: not before the deadline, long before the sleep ends.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 15);
}

TEST(ShellRun, ChildIgnoringTermIsKilledFiveSecondsLater) {
    const auto start = steady_clock::now();
    const auto result = sh("trap '' TERM; while :; do sleep 0.1; done", 0.5);
    EXPECT_GE(secondsSince(start), 5.4);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 9);
}

/// Whether `pid` is gone: no such process, or one that has ended and waits to be reaped.
bool processIsGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

TEST(ShellRun, ATimeOutStopsWhatTheChildStartedToo) {
    // The shell starts a long sleep and waits for it: the time-out must reach the sleep as well,
    // or it would run on with nobody waiting for it.
    // Its pid goes to a file: output a live grandchild still holds is never read to its end.
    char pidFile[] = "/tmp/kettle-grandchild-XXXXXX";
    const int fd = ::mkstemp(pidFile);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto result = sh(std::string("sleep 600 & echo $! > ") + pidFile + "; wait", 0.5);
    EXPECT_TRUE(result.timedOut);
    std::ifstream written(pidFile);
    pid_t grandchild = 0;
    written >> grandchild;
    ::unlink(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testing::eventually([&] { return processIsGone(grandchild); }));
    if (!processIsGone(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(ShellRun, GrandchildHoldingThePipeCostsAtMostFiveSeconds) {
    const auto start = steady_clock::now();
    const auto result = sh("printf held; printf fine >&2; (sleep 20 >&1 &) ; exit 0");
    EXPECT_GE(secondsSince(start), 4.9);
    EXPECT_LT(secondsSince(start), 15.0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdoutText, "");  // never reached its end
    EXPECT_EQ(result.stderrText, "");  // the grandchild inherited standard error too
    EXPECT_FALSE(result.timedOut);
}

TEST(ShellStream, SplitsAtCarriageReturnsAndLineFeeds) {
    for (int exitCode : {0, 1}) {
        std::vector<std::string> lines;
        const auto result = Shell::stream(
            "/bin/sh", {"-c", "printf 'a\\r\\nb\\n\\n  \\nc'; exit " + std::to_string(exitCode)},
            10, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(result.stdoutText, "a\r\nb\n\n  \nc");
        EXPECT_EQ(result.stderrText, exitCode == 0 ? "" : result.stdoutText);
        EXPECT_EQ(result.status, exitCode);
    }
}

TEST(ShellStream, MergesErrorAndReportsProgressRewrites) {
    std::vector<std::string> lines;
    const auto result = Shell::stream("/bin/sh", {"-c", "printf '10%%\\r20%%\\r' >&2; echo done"},
                                      10, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"10%", "20%", "done"}));
    EXPECT_EQ(result.status, 0);
}

TEST(ShellStream, LinesGoOnPastTheBoundAndALineWithoutEndIsCut) {
    std::vector<std::string> lines;
    const auto result = Shell::stream(
        "/bin/sh", {"-c", "for i in 1 2 3 4 5 6; do echo line$i; done; exit 2"}, 10,
        [&](const std::string& line) { lines.push_back(line); }, 12);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"line1", "line2", "line3", "line4", "line5", "line6"}));
    EXPECT_EQ(result.stdoutText, "line1\nline2\n");
    EXPECT_EQ(result.stdoutDropped, 24u);
    EXPECT_EQ(result.stderrText, result.stdoutText);
    EXPECT_EQ(result.stderrDropped, 24u);

    // A line longer than the longest handed on comes at once, cut, and the rest of it is
    // skipped; the next line is whole again.
    const std::string longest = std::to_string(Shell::kLongestStreamedLine);
    const std::string twice = std::to_string(2 * Shell::kLongestStreamedLine);
    lines.clear();
    const auto streamed = Shell::stream(
        "/bin/sh", {"-c", "head -c " + twice + " /dev/zero | tr '\\0' x; printf '\\r42%%\\nend'"},
        10, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(Shell::kLongestStreamedLine, 'x'), "42%",
                                               "end"}));
    EXPECT_EQ(streamed.stdoutText.size(), 2 * Shell::kLongestStreamedLine + 8);
    EXPECT_FALSE(streamed.cutOff());
}

TEST(ShellStream, TimeOutAndStartFailure) {
    const auto timed = Shell::stream("/bin/sleep", {"30"}, 0.5, [](const std::string&) {});
    EXPECT_TRUE(timed.timedOut);
    EXPECT_EQ(timed.status, 15);
    const auto missing = Shell::stream("/nonexistent", {}, 1, [](const std::string&) {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_NE(missing.stderrText, "");
}

}  // namespace
}  // namespace kettle
