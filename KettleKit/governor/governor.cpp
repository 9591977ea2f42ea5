#include "governor/governor.h"

#include "governor/governor_core.h"

namespace kettle {

namespace {

// Slimming attempts, observations and shutdowns at once; more wait their turn.
constexpr size_t kWorkers = 4;
constexpr size_t kMaxQueued = 256;

}  // namespace

Governor::Governor(std::shared_ptr<GovernorWorld> world, LogFunction log)
    : core_(std::make_shared<GovernorCore>(std::move(world), std::move(log))),
      pool_("kettle.governor", kWorkers, kMaxQueued) {}

Governor::~Governor() {
    // Work that has not started yet finds the core gone and does nothing; the pool's own end
    // then waits for the work already running.
    core_.reset();
}

DaemonState Governor::tick() {
    return core_->tick(pool_);
}

double Governor::pollSeconds() const {
    return core_->pollSeconds();
}

void Governor::waitForBackgroundWork() {
    pool_.waitUntilIdle();
}

}  // namespace kettle
