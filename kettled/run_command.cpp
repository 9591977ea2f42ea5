#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "commands.h"
#include "daemon_loop.h"
#include "governor/governor.h"
#include "governor/system_world.h"
#include "queue/agent_queue.h"
#include "queue/queue_error.h"
#include "settings/config.h"
#include "settings/paths.h"

namespace kettle::cli {

namespace {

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
    // Every key present and the load-time migrations applied, for the menu bar app to read.
    static_cast<void>(Config::load(Paths::config()).save(Paths::config()));
    log("kettled started (pid " + std::to_string(getpid()) + ")");
    installTermHandler();

    Governor governor(std::make_shared<SystemWorld>(), [](std::string_view line) { log(line); });
    DaemonLoop loop(
        {[&governor] { governor.tick(); }, [&governor] { return governor.pollSeconds(); },
         queueStep,
         [](std::chrono::duration<double> pause) { std::this_thread::sleep_for(pause); }});
    loop.run([] { return true; });
    return 0;
}

}  // namespace kettle::cli
