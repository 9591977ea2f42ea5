/*
 * Works out which slimming status a pass reports and whether it may start an attempt. The checks
 * run in a fixed order and the first match wins, so an exclusion hides even a running attempt.
 */
#include "governor/slim_decision.h"

namespace kettle {

namespace {

SlimDecision report(SlimStatus status, int64_t remaining,
                    std::optional<std::string> error = std::nullopt) {
    return {status, remaining, std::move(error), false, false};
}

SlimDecision reportAndStart(SlimStatus status, int64_t remaining, std::optional<std::string> error,
                            bool retry) {
    return {status, remaining, std::move(error), true, retry};
}

}  // namespace

SlimDecision decideSlim(bool excluded, const std::vector<std::string>& labels, bool pidKnown,
                        const SlimRecord* record, bool inFlight) {
    const auto wanted = static_cast<int64_t>(labels.size());
    if (excluded) return report(SlimStatus::excluded, wanted);
    if (labels.empty()) return report(SlimStatus::disabled, 0);
    if (!pidKnown) return report(SlimStatus::pending, wanted);
    // A running attempt rules out a second one, even if the labels have changed since it began.
    if (inFlight) {
        if (record) return report(SlimStatus::slimming, record->remaining, record->error);
        return report(SlimStatus::slimming, wanted);
    }
    if (!record) return reportAndStart(SlimStatus::pending, wanted, std::nullopt, false);
    const bool failed = record->status == SlimStatus::failed;
    // The comparison includes order, so a reordered list also allows a new attempt. After a
    // failure this still counts as a retry.
    if (record->labels != labels) {
        return reportAndStart(record->status, record->remaining, record->error, failed);
    }
    if (failed) return reportAndStart(SlimStatus::failed, record->remaining, record->error, true);
    return report(SlimStatus::slim, 0, record->error);
}

}  // namespace kettle
