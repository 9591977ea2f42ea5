/*
 * Applies a priority mode to one process through the platform layer. The nice mode does not touch
 * the background band.
 */
#include "governor/priority.h"

#include <algorithm>

#include "platform/priority.h"

namespace kettle::Priority {

bool apply(PriorityMode mode, int32_t niceLevel, int32_t pid) {
    switch (mode) {
        case PriorityMode::off:
            return platform::setBackground(pid, false);
        case PriorityMode::background:
            return platform::setBackground(pid, true);
        case PriorityMode::nice: {
            const int level = std::clamp(niceLevel, 1, 20);
            const auto current = platform::niceValue(pid);
            if (!current) return false;
            // With a level of 10, a process at 15 stays there and counts as a success.
            if (*current >= level) return true;
            return platform::setNiceValue(pid, level);
        }
    }
    return false;
}

}  // namespace kettle::Priority
