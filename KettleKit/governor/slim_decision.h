#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "governor/slim_status.h"

namespace kettle {

/// The outcome of the last finished slimming attempt for one boot of one simulator.
struct SlimRecord {
    SlimStatus status = SlimStatus::slim;  ///< only ever slim or failed
    int64_t remaining = 0;
    std::optional<std::string> error;
    std::vector<std::string> labels;  ///< the label list the attempt was made with

    bool operator==(const SlimRecord&) const = default;
};

/// What a pass reports for one simulator's slimming, and whether it may start an attempt.
struct SlimDecision {
    SlimStatus status = SlimStatus::pending;
    int64_t remaining = 0;
    std::optional<std::string> error;
    bool mayStart = false;
    bool retry = false;  ///< a new attempt after a failure waits out the retry interval

    bool operator==(const SlimDecision&) const = default;
};

/// The first matching row of the slimming table: excluded, nothing to disable, launchd_sim
/// unknown, an attempt running, the record of the last attempt, or no record yet.
SlimDecision decideSlim(bool excluded, const std::vector<std::string>& labels, bool pidKnown,
                        const SlimRecord* record, bool inFlight);

}  // namespace kettle
