#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "commands.h"
#include "governor/governor.h"
#include "governor/system_world.h"
#include "queue/agent_queue.h"
#include "queue/queue_error.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

/// launchd stops the daemon with SIGTERM and starts it again; every file it writes is replaced
/// atomically, so ending at any point is safe.
extern "C" void exitOnTerm(int) {
    _exit(0);
}

void installTermHandler() {
    struct sigaction action {};
    action.sa_handler = exitOnTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

/// Expiries, reclaims and offers of the agent queue happen even when no agent calls.
void queueStep() {
    try {
        AgentQueue::configured().scheduler().tick();
    } catch (const QueueError& error) {
        log("queue tick: " + error.description);
    } catch (const std::exception&) {
        log("queue tick: unexpected failure");
    }
}

}  // namespace

int runCommand(const Invocation&) {
    static_cast<void>(Paths::ensureSupportDir());
    // Every key present and the load-time migrations applied, for the menu bar app to read. A
    // file whose settings cannot be used is the user's work in progress: it stays as it is, and
    // the governor's first pass logs why.
    const auto reading = Config::read(Paths::config());
    if (reading.mayRewrite()) static_cast<void>(reading.config.save(Paths::config()));
    log("kettled started (pid " + std::to_string(getpid()) + ")");
    installTermHandler();

    Governor governor(std::make_shared<SystemWorld>(), [](std::string_view line) { log(line); });
    auto passStarted = SteadyClock::now();
    governor.tick();
    for (uint64_t passes = 1;; ++passes) {
        if (passes % 3 == 0) queueStep();
        const std::chrono::duration<double> elapsed = SteadyClock::now() - passStarted;
        // A day at most: a huge configured interval must not overflow the sleep's clock.
        const double pause = std::clamp(governor.pollSeconds() - elapsed.count(), 1.0, 86400.0);
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        passStarted = SteadyClock::now();
        governor.tick();
    }
}

}  // namespace kettle::cli
