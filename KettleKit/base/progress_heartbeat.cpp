/*
 * Runs a thread that ticks the reporter once per period until the destructor wakes and joins it.
 */
#include "base/progress_heartbeat.h"

namespace kettle {

ProgressHeartbeat::ProgressHeartbeat(ProgressReporter& reporter, std::chrono::milliseconds period)
    : reporter_(reporter), period_(period) {
    if (reporter_.enabled()) thread_ = std::thread([this] { beat(); });
}

ProgressHeartbeat::~ProgressHeartbeat() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressHeartbeat::beat() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        // The mutex is released during the tick, so the destructor can set stopping_ without
        // waiting for the sink.
        lock.unlock();
        reporter_.tick();
        lock.lock();
    }
}

}  // namespace kettle
