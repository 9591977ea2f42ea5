#pragma once
#include <cstdint>

#include "settings/priority_mode.h"

/// Lowering the scheduling priority of one process.
namespace kettle::Priority {

/// "nice": raises the nice value to `niceLevel` clamped to 1…20, never lowering one that is
/// already at or above it (a priority is never raised). "background": puts the process in the
/// background band. "off": takes it out of the background band again (nice values stay).
/// Returns whether it worked; a process of another user or one that has ended fails.
bool apply(PriorityMode mode, int32_t niceLevel, int32_t pid);

}  // namespace kettle::Priority
