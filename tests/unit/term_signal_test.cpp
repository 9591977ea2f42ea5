// How the daemon ends on SIGTERM, each case in a child process that signals itself: at once,
// or after the queue step under way, or at once on a second signal.
#include "term_signal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kettle::cli {
namespace {

struct Ending {
    std::string written;  ///< what the child wrote before it ended
    int exitCode = -1;
};

/// Runs `script` in a child: 's' starts a step, 'e' ends it, 't' raises SIGTERM, 'w' writes
/// whether a SIGTERM waits for the step ("E" or "-"). A child that gets to the end exits 3.
Ending run(const std::string& script) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        TermSignal::install();
        for (const char step : script) {
            if (step == 's') TermSignal::stepStarted();
            if (step == 'e') TermSignal::stepEnded();
            if (step == 't') raise(SIGTERM);
            if (step == 'w') (void)!write(out[1], TermSignal::ending() ? "E" : "-", 1);
        }
        _exit(3);
    }
    close(out[1]);
    Ending ending;
    char byte;
    while (read(out[0], &byte, 1) == 1) ending.written += byte;
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ending.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ending;
}

TEST(TermSignal, EndsAtOnceOrAfterTheQueueStepUnderWay) {
    struct Case {
        const char* script;
        const char* written;
        int exitCode;
    };
    for (const auto& c : {
             Case{"wtw", "-", 0},        // no step: at once
             Case{"sewtw", "-", 0},      // after a step that has ended: at once
             Case{"swtwwew", "-EE", 0},  // during a step: once it has ended
             Case{"swttw", "-", 0},      // a second signal does not wait
             Case{"swew", "--", 3},      // no signal: nothing ends
         }) {
        const auto ending = run(c.script);
        EXPECT_EQ(ending.written, c.written) << c.script;
        EXPECT_EQ(ending.exitCode, c.exitCode) << c.script;
    }
}

}  // namespace
}  // namespace kettle::cli
