#include "governor/governor.h"

#include "governor/governor_core.h"

namespace kettle {

namespace {

// Slimming attempts and observations at once; more wait their turn.
constexpr size_t kWorkers = 4;
constexpr size_t kMaxQueued = 256;
// At most one shutdown per booted simulator is under way, each a simctl command of up to two
// minutes; past this many at once they wait for each other, never for slimming.
constexpr size_t kShutdownWorkers = 8;
constexpr size_t kMaxShutdownsQueued = 64;

}  // namespace

Governor::Governor(std::shared_ptr<GovernorWorld> world, LogFunction log)
    : core_(std::make_shared<GovernorCore>(std::move(world), std::move(log))),
      pool_("kettle.governor", kWorkers, kMaxQueued),
      shutdowns_("kettle.governor.shutdown", kShutdownWorkers, kMaxShutdownsQueued) {}

Governor::~Governor() {
    // Work that has not started yet finds the core gone and does nothing; the pool's own end
    // then waits for the work already running.
    core_.reset();
}

DaemonState Governor::tick() {
    return core_->tick(pool_, shutdowns_);
}

double Governor::pollSeconds() const {
    return core_->pollSeconds();
}

void Governor::heartbeat() {
    core_->heartbeat();
}

void Governor::waitForBackgroundWork() {
    pool_.waitUntilIdle();
    shutdowns_.waitUntilIdle();
}

}  // namespace kettle
