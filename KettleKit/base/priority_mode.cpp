/*
 * Converts priority modes to text and back; parsing compares with toString's output, so both
 * directions share one spelling.
 */
#include "base/priority_mode.h"

namespace kettle {

std::string_view toString(PriorityMode mode) {
    switch (mode) {
        case PriorityMode::off:
            return "off";
        case PriorityMode::nice:
            return "nice";
        case PriorityMode::background:
            return "background";
    }
    return "nice";
}

std::optional<PriorityMode> priorityModeFrom(std::string_view text) {
    // Matching is exact, so "Nice" gives nothing.
    for (auto mode : allPriorityModes) {
        if (toString(mode) == text) return mode;
    }
    return std::nullopt;
}

}  // namespace kettle
