/*
 * Drives the progress reporter with a clock the test moves by hand, so intervals and elapsed times
 * come out exact without any sleeping. Printed lines land in a list that the tests compare as a
 * whole. On a terminal a line is due ten seconds after the phase began or after output was last
 * shown, and a tick before that prints nothing. The last two tests check the elapsed text and the
 * terminal check on their own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/progress_reporter.h"

namespace kettle {
namespace {

using namespace std::chrono_literals;

/// A reporter on a clock the test moves, writing into a list.
struct Driven {
    // Declared before the reporter, whose callbacks reach time and lines through this: members are
    // constructed in the order they are declared.
    ProgressReporter::Clock::time_point time{};
    std::vector<std::string> lines;
    ProgressReporter reporter;

    explicit Driven(bool onTerminal)
        : reporter(
              onTerminal, [this](std::string_view line) { lines.emplace_back(line); },
              [this] { return time; }, 10s) {}

    void advance(std::chrono::seconds by) { time += by; }
};

TEST(ProgressReporter, OnATerminalALinePerIntervalNamingPhaseElapsedAndWait) {
    Driven driven(true);
    driven.reporter.set("calibrating", "booting the simulator");
    driven.reporter.tick();
    driven.advance(9s);
    driven.reporter.tick();
    EXPECT_TRUE(driven.lines.empty());
    driven.advance(1s);
    driven.reporter.tick();
    driven.reporter.tick();
    driven.advance(75s);
    // The same phase keeps its start, so the next line says 10 s + 75 s = 1m25s. The empty wait
    // drops the colon, and the intervals passed over bring one line, not seven.
    driven.reporter.set("calibrating", "");
    driven.reporter.tick();
    EXPECT_EQ(driven.lines, (std::vector<std::string>{"calibrating, 10s: booting the simulator",
                                                      "calibrating, 1m25s"}));
}

TEST(ProgressReporter, OffATerminalNothingIsPrintedOrAsked) {
    Driven driven(false);
    driven.reporter.set("waiting", "a slot");
    int asked = 0;
    for (int i = 0; i < 10; ++i) {
        driven.advance(60s);
        driven.reporter.tick();
        driven.reporter.tick([&] {
            ++asked;
            return std::string("x");
        });
    }
    EXPECT_TRUE(driven.lines.empty());
    EXPECT_EQ(asked, 0);
}

TEST(ProgressReporter, WaitIsAskedOnlyWhenALineIsDueAndOutputShownPostponesIt) {
    Driven driven(true);
    driven.reporter.set("kettle: waiting for a build slot");
    int asked = 0;
    const auto detail = [&] {
        ++asked;
        return "behind " + std::to_string(asked);
    };
    driven.advance(5s);
    driven.reporter.tick(detail);
    // Restarts the interval at 5 s, so nothing is due at 14 s but a line is at 15 s. The elapsed
    // time still counts from set.
    driven.reporter.shown();
    driven.advance(9s);
    driven.reporter.tick(detail);
    EXPECT_EQ(asked, 0);
    driven.advance(1s);
    driven.reporter.tick(detail);
    // The plain tick repeats what the last line waited for.
    driven.advance(10s);
    driven.reporter.tick();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(driven.lines,
              (std::vector<std::string>{"kettle: waiting for a build slot, 15s: behind 1",
                                        "kettle: waiting for a build slot, 25s: behind 1"}));
}

TEST(ProgressReporter, ElapsedTexts) {
    // Below zero reads as zero. From an hour on the seconds are left out: 3725 s is 1 h, 2 min and
    // 5 s and reads 1h02m. Hours do not turn into days.
    const std::pair<long long, const char*> cases[] = {
        {-3, "0s"},       {0, "0s"},       {59, "59s"},     {60, "1m00s"},     {192, "3m12s"},
        {3599, "59m59s"}, {3600, "1h00m"}, {3725, "1h02m"}, {90061, "25h01m"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(elapsedText(std::chrono::seconds(seconds)), text) << seconds;
    }
}

TEST(ProgressReporter, TerminalsAreToldFromPipesAndFiles) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int primary = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(primary, 0);
    ASSERT_EQ(::grantpt(primary), 0);
    ASSERT_EQ(::unlockpt(primary), 0);
    const int terminal = ::open(::ptsname(primary), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const int file = ::open("/dev/null", O_WRONLY);

    EXPECT_TRUE(isTerminal(terminal));
    EXPECT_FALSE(isTerminal(pipe[1]));
    // /dev/null is a character device, as a terminal is, so the file type alone would not tell
    // them apart.
    EXPECT_FALSE(isTerminal(file));
    EXPECT_FALSE(isTerminal(-1));
    for (const int fd : {primary, terminal, pipe[0], pipe[1], file}) ::close(fd);
}

}  // namespace
}  // namespace kettle
