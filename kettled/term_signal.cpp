#include "term_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace kettle::cli::TermSignal {

namespace {

enum State : int { noStep, stepRunning, endAfterStep };

// The signal handler reads and changes it, so it must be free of locks.
std::atomic<int> state{noStep};
static_assert(std::atomic<int>::is_always_lock_free);

// One exchange decides the race with the end of a step: either the handler finds the step
// running and leaves the exit to it, or the step has ended and the handler exits itself.
extern "C" void onTerm(int) {
    int running = stepRunning;
    if (!state.compare_exchange_strong(running, endAfterStep)) _exit(0);
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

void stepStarted() {
    state.store(stepRunning);
}

void stepEnded() {
    if (state.exchange(noStep) == endAfterStep) _exit(0);
}

bool ending() {
    return state.load() == endAfterStep;
}

}  // namespace kettle::cli::TermSignal
