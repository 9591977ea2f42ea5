/*
 * Formats progress lines and limits how often they appear. Both tick overloads read the clock,
 * then take the mutex that due and print rely on their caller to hold. Printing and shown both
 * move lastShown_, which restarts the interval, while started_ stays fixed and gives the elapsed
 * time.
 */
#include "base/progress_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kettle {

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::string elapsedText(std::chrono::seconds elapsed) {
    // A negative span shows as 0s.
    const long long total = std::max<long long>(elapsed.count(), 0);
    char text[48];
    if (total < 60) {
        std::snprintf(text, sizeof text, "%llds", total);
    } else if (total < 3600) {
        std::snprintf(text, sizeof text, "%lldm%02llds", total / 60, total % 60);
    } else {
        // Seconds are dropped from an hour on: 3900 gives 1h05m.
        std::snprintf(text, sizeof text, "%lldh%02lldm", total / 3600, total % 3600 / 60);
    }
    return text;
}

// now_ is declared before started_, so the clock is in place when started_ calls it.
ProgressReporter::ProgressReporter(bool onTerminal, Sink sink, Now now,
                                   std::chrono::seconds interval)
    : enabled_(onTerminal),
      sink_(std::move(sink)),
      now_(std::move(now)),
      interval_(interval),
      started_(now_()),
      lastShown_(started_) {}

void ProgressReporter::set(std::string phase, std::string waitingFor) {
    const std::lock_guard lock(mutex_);
    phase_ = std::move(phase);
    waitingFor_ = std::move(waitingFor);
}

void ProgressReporter::shown() {
    const auto now = now_();
    const std::lock_guard lock(mutex_);
    lastShown_ = now;
}

bool ProgressReporter::due(Clock::time_point now) const {
    return enabled_ && now - lastShown_ >= interval_;
}

void ProgressReporter::print(Clock::time_point now, const std::string& waitingFor) {
    lastShown_ = now;
    std::string line = phase_;
    line += ", ";
    line += elapsedText(std::chrono::duration_cast<std::chrono::seconds>(now - started_));
    if (!waitingFor.empty()) {
        line += ": ";
        line += waitingFor;
    }
    sink_(line);
}

void ProgressReporter::tick() {
    if (!enabled_) return;
    const auto now = now_();
    const std::lock_guard lock(mutex_);
    if (due(now)) print(now, waitingFor_);
}

void ProgressReporter::tick(const std::function<std::string()>& waitingFor) {
    if (!enabled_) return;
    const auto now = now_();
    const std::lock_guard lock(mutex_);
    if (!due(now)) return;
    // Runs with the mutex held, so the callback must not call back into set, shown or tick. The
    // result is kept for later plain ticks.
    waitingFor_ = waitingFor();
    print(now, waitingFor_);
}

}  // namespace kettle
