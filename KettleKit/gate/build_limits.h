#pragma once
#include <cstdint>

namespace kettle::BuildGate {

/// How many builds the gate admits at once and how each admitted build runs.
struct Limits {
    int64_t slots = 1;         ///< builds admitted at once; at least 1
    int64_t jobs = 1;          ///< compile tasks per build; at least 1
    int32_t nice = 0;          ///< scheduling priority of an admitted build
    double waitSeconds = 0.0;  ///< how long a build waits for a slot before giving up

    Limits() = default;
    /// Raises `slots` and `jobs` below 1 to 1; `nice` and `waitSeconds` are kept as given.
    Limits(int64_t slotCount, int64_t jobCount, int32_t niceValue, double wait);

    bool operator==(const Limits&) const = default;
};

}  // namespace kettle::BuildGate
