/*
 * Clamps the counts on construction: Limits(0, -3, 5, 30) holds 1 slot and 1 job.
 */
#include "gate/build_limits.h"

#include <algorithm>

namespace kettle::BuildGate {

Limits::Limits(int64_t slotCount, int64_t jobCount, int32_t niceValue, double wait)
    : slots(std::max<int64_t>(slotCount, 1)),
      jobs(std::max<int64_t>(jobCount, 1)),
      nice(niceValue),
      waitSeconds(wait) {}

}  // namespace kettle::BuildGate
