#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/user_error.h"
#include "commands.h"
#include "daemon_loop.h"
#include "governor/governor.h"
#include "governor/system_world.h"
#include "queue/agent_queue.h"
#include "queue/queue_store_keeper.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "sim/queue_home.h"
#include "term_signal.h"

namespace kettle::cli {

namespace {

/// Expiries, reclaims and offers of the agent queue happen even when no agent calls.
void queueStep(QueueStoreKeeper& store) {
    TermSignal::stepStarted();
    try {
        AgentQueue::configured(store.store()).scheduler().tick();
    } catch (const UserError& error) {
        log("queue tick: " + error.description);
    } catch (...) {
        log("queue tick: unexpected failure");
    }
    TermSignal::stepEnded();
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
    TermSignal::install();

    Governor governor(std::make_shared<SystemWorld>(), [](std::string_view line) { log(line); });
    // One queue store for the daemon's life: every queue step uses its connections.
    QueueStoreKeeper queueStore(queueHome());
    DaemonLoop loop(
        {[&governor] { governor.tick(); }, [&governor] { return governor.pollSeconds(); },
         [&queueStore] { queueStep(queueStore); }, [&governor] { governor.heartbeat(); },
         [](std::chrono::duration<double> pause) { std::this_thread::sleep_for(pause); }});
    // Once a SIGTERM waits for the queue step, no pass starts; the step's end ends the process.
    loop.run([] { return !TermSignal::ending(); });
    return 0;
}

}  // namespace kettle::cli
